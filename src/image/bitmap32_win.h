#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>

#include "common/scoped_resource_win.h"
#include "image/image32.h"

namespace setup {

// A 32-bit top-down DIB section with premultiplied alpha; deleted with its owner.
class Bitmap32 {
 public:
  Bitmap32(HBITMAP handle, int width, int height) : handle_(handle), width_(width), height_(height) {}

  HBITMAP handle() const { return handle_.get(); }
  int width() const { return width_; }
  int height() const { return height_; }

 private:
  ScopedGdiObject<HBITMAP> handle_;
  int width_ = 0;
  int height_ = 0;
};

// The image's pixels, unchanged, in a new DIB section. None when the bitmap cannot be made
// (or the image's pixel buffer does not match its size).
std::optional<Bitmap32> create_dib(HDC context, const Image32& image);

// Lays the bitmap over the destination with its per-pixel alpha, stretched to the rectangle.
void blend_bitmap(HDC target, const Bitmap32& bitmap, RECT destination);

// Copies an opaque bitmap at its own size with its top-left corner at `at`: what
// blend_bitmap draws for a picture without transparency, without blending every pixel
// (which costs milliseconds a paint at the window's size).
void copy_bitmap(HDC target, const Bitmap32& bitmap, POINT at);

// Lays the colour over what is already in the rectangle with the given opacity (0 to 255).
void fill_translucent(HDC target, RECT rect, COLORREF colour, std::uint8_t alpha);

}  // namespace setup
