/*
 * Draws the logo and the background from kept bitmaps, decoding only when a cache lacks the size
 * asked for. Each thread has its own two caches; on a miss, a cache calls its source's decoder,
 * which tries the prefetch before decoding itself, and create_dib turns the pixels into a bitmap.
 * The logo cache gathers one bitmap per size, while the background cache replaces its single
 * entry. Each cache copies the thread's prefetch pointer when it is built, at its first draw, so
 * use_prefetched_pictures has no effect on a cache that already exists.
 */
#include "image/picture_cache_win.h"

#include <memory>

#include "image/background_darkening.h"
#include "image/embedded_images_win.h"
#include "image/image_decode_win.h"
#include "image/picture_prefetch_win.h"

namespace setup {

ImageDecoder decode_once_scale_each() {
  struct Kept {
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    std::optional<DecodedPicture> picture;
  };
  // Shared by the copies of the decoder, which std::function may make.
  auto kept = std::make_shared<Kept>();
  return
      [kept](std::span<const std::uint8_t> bytes, std::uint32_t width, std::uint32_t height) -> std::optional<Image32> {
        if (width == 0 || height == 0) return std::nullopt;
        // The file is recognised by address and length, not by content: bytes changed in place
        // would still give the old picture. An empty picture, left by a failed decoding, also
        // leads here, which is what makes the next call try again.
        if (!kept->picture || kept->data != bytes.data() || kept->size != bytes.size()) {
          kept->picture.reset();
          kept->picture = DecodedPicture::decode(bytes);
          kept->data = bytes.data();
          kept->size = bytes.size();
        }
        if (!kept->picture) return std::nullopt;
        return kept->picture->scaled(width, height);
      };
}

std::optional<Image32> decode_darkened_background(std::span<const std::uint8_t> bytes, std::uint32_t width,
                                                  std::uint32_t height) {
  std::optional<Image32> image = decode_image(bytes, width, height);
  if (image) darken_background(*image);
  return image;
}

ImageDecoder prefetched_or(std::weak_ptr<PicturePrefetch> prefetch, ImageDecoder fallback) {
  return [prefetch = std::move(prefetch), fallback = std::move(fallback)](std::span<const std::uint8_t> bytes,
                                                                          std::uint32_t width, std::uint32_t height) {
    // The shared pointer keeps the prefetch alive throughout take, even if its owner lets go
    // meanwhile.
    if (const std::shared_ptr<PicturePrefetch> ahead = prefetch.lock()) {
      if (auto image = ahead->take(bytes, width, height)) return image;
    }
    return fallback(bytes, width, height);
  };
}

const Bitmap32* LogoCache::find(int size) const {
  for (const Entry& entry : entries_) {
    if (entry.size == size) return &entry.bitmap;
  }
  return nullptr;
}

void LogoCache::draw(HDC target, RECT destination) {
  // The width alone picks the bitmap: a destination 48 wide and 40 high uses the 48 × 48 one,
  // which blend_bitmap squeezes to fit. A width of zero or less finds no entry and draws nothing.
  const int size = destination.right - destination.left;
  const Bitmap32* bitmap = find(size);
  if (!bitmap && size > 0) {
    // A size that fails is not remembered: the next draw tries again.
    if (const auto image = source_.decode(source_.bytes, size, size)) {
      if (auto made = create_dib(target, *image)) {
        entries_.push_back({size, std::move(*made)});
        // Points into the vector, so it holds only until the next push_back; it is used within
        // this call and not kept.
        bitmap = &entries_.back().bitmap;
      }
    }
  }
  if (bitmap) blend_bitmap(target, *bitmap, destination);
}

void BackgroundCache::draw(HDC target, int width, int height) {
  // remake leaves an entry even when it fails or a side is zero, so entry_ can be dereferenced
  // afterwards.
  if (!entry_ || entry_->width != width || entry_->height != height) remake(target, width, height);
  // The background is a photograph without transparency, decoded at the client's size.
  if (entry_->bitmap) copy_bitmap(target, *entry_->bitmap, POINT{0, 0});
}

// A failure is stored like a bitmap, so it is not tried again until the size changes.
void BackgroundCache::remake(HDC target, int width, int height) {
  std::optional<Bitmap32> bitmap;
  if (width > 0 && height > 0) {
    if (const auto image = source_.decode(source_.bytes, width, height)) bitmap = create_dib(target, *image);
  }
  entry_.reset();
  entry_.emplace(width, height, std::move(bitmap));
}

namespace {

// Starts out empty in every thread; locking an empty pointer gives null, so prefetched_or then
// goes straight to its fallback.
std::weak_ptr<PicturePrefetch>& thread_prefetch() {
  thread_local std::weak_ptr<PicturePrefetch> prefetch;
  return prefetch;
}

// One cache of each per painting thread, destroyed (with every bitmap) when it ends.
LogoCache& thread_logo_cache() {
  thread_local LogoCache cache(
      PictureSource{embedded_logo(), prefetched_or(thread_prefetch(), decode_once_scale_each())});
  return cache;
}

BackgroundCache& thread_background_cache() {
  thread_local BackgroundCache cache(
      PictureSource{embedded_background(), prefetched_or(thread_prefetch(), decode_darkened_background)});
  return cache;
}

}  // namespace

void use_prefetched_pictures(std::weak_ptr<PicturePrefetch> prefetch) { thread_prefetch() = std::move(prefetch); }

void draw_logo(HDC target, RECT destination) { thread_logo_cache().draw(target, destination); }

void draw_background(HDC target, int width, int height) { thread_background_cache().draw(target, width, height); }

}  // namespace setup
