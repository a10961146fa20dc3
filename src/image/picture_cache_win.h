#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "image/bitmap32_win.h"
#include "image/image32.h"

namespace setup {

using ImageDecoder = std::function<std::optional<Image32>(std::span<const std::uint8_t> bytes, std::uint32_t width,
                                                          std::uint32_t height)>;

// Where a cache takes its picture from: the file's bytes and the decoder that turns them
// into pixels of a given size.
struct PictureSource {
  std::span<const std::uint8_t> bytes;
  ImageDecoder decode;
};

class PicturePrefetch;

// A decoder for a picture drawn at several sizes: it decodes the file once, at its first
// call, and scales every size from the decoded pixels, as decode_image would make them. A
// failed decoding is tried again at the next call. For one thread only (the COM objects
// it keeps belong to that thread's apartment).
ImageDecoder decode_once_scale_each();

// The background as the window shows it: decoded at width × height as decode_image makes
// it, then darkened.
std::optional<Image32> decode_darkened_background(std::span<const std::uint8_t> bytes, std::uint32_t width,
                                                  std::uint32_t height);

// A decoder that takes the pixels from `prefetch` when it holds the picture at the size
// asked for (waiting while it is still being decoded), and decodes with `fallback`
// otherwise: another size, a failed decoding, or the prefetch gone.
ImageDecoder prefetched_or(std::weak_ptr<PicturePrefetch> prefetch, ImageDecoder fallback);

// The logo at every size drawn so far. A size that could not be made is tried again on the
// next draw.
class LogoCache {
 public:
  explicit LogoCache(PictureSource source) : source_(std::move(source)) {}

  // Draws the logo, made as a square as wide as the destination, into the destination.
  void draw(HDC target, RECT destination);

  std::size_t entry_count() const { return entries_.size(); }

 private:
  struct Entry {
    int size;
    Bitmap32 bitmap;
  };
  const Bitmap32* find(int size) const;

  PictureSource source_;
  std::vector<Entry> entries_;
};

// The background at the current client size only, as its source's decoder makes it
// (decode_darkened_background for the window's). A size that could not be made is not tried
// again until the size changes.
class BackgroundCache {
 public:
  explicit BackgroundCache(PictureSource source) : source_(std::move(source)) {}

  // Draws the background over (0, 0, width, height).
  void draw(HDC target, int width, int height);

  bool holds_bitmap() const { return entry_ && entry_->bitmap; }

 private:
  struct Entry {
    int width;
    int height;
    std::optional<Bitmap32> bitmap;  // none: making it failed
  };
  void remake(HDC target, int width, int height);

  PictureSource source_;
  std::optional<Entry> entry_;
};

// The embedded logo and background through caches private to the calling thread, released
// when it ends. COM must be initialised on that thread. The logo is decoded once and scaled
// for each size.
void draw_logo(HDC target, RECT destination);
void draw_background(HDC target, int width, int height);

// Lets the calling thread's caches take their pictures from `prefetch` while it lives.
// Call it before the thread's first draw; the caller keeps the prefetch alive.
void use_prefetched_pictures(std::weak_ptr<PicturePrefetch> prefetch);

}  // namespace setup
