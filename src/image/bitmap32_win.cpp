/*
 * Turns premultiplied pixels into bitmaps and puts them on a device context. create_dib checks an
 * Image32 and copies it into a bitmap the caller owns; blend_bitmap and copy_bitmap select such a
 * bitmap into a temporary memory context for one call and draw from it. fill_translucent runs
 * through both halves with a one-pixel image. The drawing functions report nothing: without a
 * bitmap or a context they return before drawing.
 */
#include "image/bitmap32_win.h"

#include <cstring>
#include <limits>
#include <utility>

namespace setup {
namespace {

// A memory device context with one bitmap selected into it for as long as it lives.
class SelectedBitmap {
 public:
  SelectedBitmap(HDC compatible_with, HBITMAP bitmap) : context_(compatible_with), selection_(context_.get(), bitmap) {}

  bool valid() const { return context_ && selection_.valid(); }
  HDC get() const { return context_.get(); }

 private:
  // Must stay declared before selection_, which is built from it and has to be destroyed first.
  ScopedMemoryDc context_;
  ScopedSelection selection_;
};

}  // namespace

std::optional<Bitmap32> create_dib(HDC context, const Image32& image) {
  constexpr std::uint32_t kMaxSide = std::numeric_limits<LONG>::max();
  if (image.width == 0 || image.height == 0 || image.width > kMaxSide || image.height > kMaxSide) return std::nullopt;
  // With both sides at most 2^31 - 1, this product stays just below 2^64, so it cannot wrap and
  // match a small buffer.
  const std::uint64_t size = std::uint64_t{image.width} * image.height * 4;
  if (image.pixels.size() != size) return std::nullopt;

  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = static_cast<LONG>(image.width);
  info.bmiHeader.biHeight = -static_cast<LONG>(image.height);  // top-down, like Image32
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;

  void* bits = nullptr;
  HBITMAP handle = ::CreateDIBSection(context, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (!handle) return std::nullopt;
  // Takes ownership before bits is checked, so the early return below still deletes the handle.
  Bitmap32 bitmap(handle, static_cast<int>(image.width), static_cast<int>(image.height));
  if (!bits) return std::nullopt;
  std::memcpy(bits, image.pixels.data(), image.pixels.size());
  return bitmap;
}

void blend_bitmap(HDC target, const Bitmap32& bitmap, RECT destination) {
  SelectedBitmap source(target, bitmap.handle());
  if (!source.valid()) return;
  const BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
  // gdi32's own blend, which msimg32's AlphaBlend only forwards to: no library to load at
  // the first frame's first blend.
  ::GdiAlphaBlend(target, destination.left, destination.top, destination.right - destination.left,
                  destination.bottom - destination.top, source.get(), 0, 0, bitmap.width(), bitmap.height(), blend);
}

void copy_bitmap(HDC target, const Bitmap32& bitmap, POINT at) {
  SelectedBitmap source(target, bitmap.handle());
  if (!source.valid()) return;
  ::BitBlt(target, at.x, at.y, bitmap.width(), bitmap.height(), source.get(), 0, 0, SRCCOPY);
}

void fill_translucent(HDC target, RECT rect, COLORREF colour, std::uint8_t alpha) {
  // Rounds down, so no channel exceeds alpha: 200 at alpha 128 gives 25600 / 255 = 100, and alpha
  // 255 leaves it at 200.
  const auto premultiplied = [alpha](BYTE channel) { return static_cast<std::uint8_t>(channel * alpha / 255); };
  const Image32 pixel{
      1,
      1,
      {premultiplied(GetBValue(colour)), premultiplied(GetGValue(colour)), premultiplied(GetRValue(colour)), alpha}};
  const auto bitmap = create_dib(target, pixel);
  if (bitmap) blend_bitmap(target, *bitmap, rect);
}

}  // namespace setup
