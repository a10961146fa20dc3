#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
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

// The darkened background at the current client size only. A size that could not be made
// is not tried again until the size changes.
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
// when it ends. COM must be initialised on that thread.
void draw_logo(HDC target, RECT destination);
void draw_background(HDC target, int width, int height);

}  // namespace setup
