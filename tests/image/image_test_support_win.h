#pragma once

#include <objbase.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// Helpers of the image tests: COM on the test thread, the picture files of the source tree
// and a memory device context whose pixels can be read back.
namespace setup::image_test {

// WIC is COM: every test that decodes runs in an apartment of its own.
class ComTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(SUCCEEDED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))); }
  void TearDown() override { ::CoUninitialize(); }
};

// A picture file of resources/images. Build-tree paths are Unix paths; under Wine the root
// of the Unix file system is Z:.
inline std::vector<std::uint8_t> picture_file(const std::string& name) {
  std::ifstream in("Z:" + std::string(SETUP_IMAGES_DIR) + "/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Bgra {
  std::uint8_t blue;
  std::uint8_t green;
  std::uint8_t red;
  std::uint8_t alpha;
  friend bool operator==(const Bgra&, const Bgra&) = default;
};

inline std::ostream& operator<<(std::ostream& out, const Bgra& p) {
  return out << "bgra(" << int{p.blue} << ", " << int{p.green} << ", " << int{p.red} << ", " << int{p.alpha} << ")";
}

// A memory device context drawing into a top-down 32-bit DIB section, filled with one
// opaque colour, whose pixels the test reads straight from the section's memory.
class Canvas {
 public:
  Canvas(int width, int height, COLORREF fill) : width_(width), height_(height) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    context_ = ::CreateCompatibleDC(nullptr);
    bitmap_ = ::CreateDIBSection(context_, &info, DIB_RGB_COLORS, reinterpret_cast<void**>(&bits_), nullptr, 0);
    previous_ = ::SelectObject(context_, bitmap_);
    const Bgra colour{GetBValue(fill), GetGValue(fill), GetRValue(fill), 255};
    for (int i = 0; i < width * height; ++i) bits_[i] = colour;
  }
  Canvas(const Canvas&) = delete;
  Canvas& operator=(const Canvas&) = delete;
  ~Canvas() {
    ::SelectObject(context_, previous_);
    ::DeleteObject(bitmap_);
    ::DeleteDC(context_);
  }

  bool valid() const { return context_ && bitmap_ && bits_; }
  HDC dc() const { return context_; }
  int width() const { return width_; }
  int height() const { return height_; }
  Bgra at(int x, int y) const {
    ::GdiFlush();
    return bits_[y * width_ + x];
  }
  // The colour bytes of every pixel, alpha left out (GDI's own drawing does not keep it).
  std::vector<std::uint8_t> colours() const {
    ::GdiFlush();
    std::vector<std::uint8_t> out;
    for (int i = 0; i < width_ * height_; ++i) out.insert(out.end(), {bits_[i].blue, bits_[i].green, bits_[i].red});
    return out;
  }

 private:
  int width_;
  int height_;
  HDC context_ = nullptr;
  HBITMAP bitmap_ = nullptr;
  HGDIOBJ previous_ = nullptr;
  Bgra* bits_ = nullptr;
};

}  // namespace setup::image_test
