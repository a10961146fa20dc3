#include <windows.h>

#include <gtest/gtest.h>

#include <set>

#include "image/image_resources.h"
#include "image_test_support_win.h"

namespace setup {
namespace {

using image_test::Bgra;
using image_test::Canvas;

// The icon group as Windows' own loader sees it: every size is there as a 32-bit image with
// alpha (the 128 and 256 px ones are PNG inside the group), and it draws the mark on
// transparency.
TEST(IconGroup, LoadsAtEverySizeAsA32BitImage) {
  HMODULE module = ::GetModuleHandleW(nullptr);
  HRSRC group_resource = ::FindResourceW(module, MAKEINTRESOURCEW(SETUP_ICON_GROUP), RT_GROUP_ICON);
  ASSERT_NE(group_resource, nullptr);
  auto* group = static_cast<BYTE*>(::LockResource(::LoadResource(module, group_resource)));
  ASSERT_NE(group, nullptr);

  std::set<int> images;
  for (const int size : {16, 20, 24, 32, 40, 48, 64, 128, 256}) {
    SCOPED_TRACE(size);
    // The loader's own choice for this size: a separate image each time, not a neighbour scaled.
    images.insert(::LookupIconIdFromDirectoryEx(group, TRUE, size, size, LR_DEFAULTCOLOR));
    HICON icon =
        static_cast<HICON>(::LoadImageW(module, MAKEINTRESOURCEW(SETUP_ICON_GROUP), IMAGE_ICON, size, size, 0));
    ASSERT_NE(icon, nullptr);
    ICONINFO info{};
    ASSERT_TRUE(::GetIconInfo(icon, &info));
    BITMAP colour{};
    ASSERT_EQ(::GetObjectW(info.hbmColor, sizeof(colour), &colour), static_cast<int>(sizeof(colour)));
    EXPECT_EQ(colour.bmWidth, size);
    EXPECT_EQ(colour.bmHeight, size);
    EXPECT_EQ(colour.bmBitsPixel, 32);

    Canvas canvas(size, size, RGB(7, 11, 20));
    ASSERT_TRUE(::DrawIconEx(canvas.dc(), 0, 0, icon, size, size, 0, nullptr, DI_NORMAL));
    EXPECT_EQ(canvas.at(0, 0), (Bgra{20, 11, 7, 255})) << "the corner is transparent";
    bool light = false;
    for (int y = 0; y < size && !light; ++y) {
      for (int x = 0; x < size && !light; ++x) {
        const Bgra p = canvas.at(x, y);
        light = p.red > 0xC0 && p.green > 0xC0 && p.blue > 0xC0;
      }
    }
    EXPECT_TRUE(light) << "the light strokes are drawn";

    ::DeleteObject(info.hbmColor);
    ::DeleteObject(info.hbmMask);
    ::DestroyIcon(icon);
  }
  EXPECT_EQ(images.size(), 9u);
  EXPECT_FALSE(images.contains(0));
}

}  // namespace
}  // namespace setup
