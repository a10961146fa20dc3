/*
 * Checks the 32-bit bitmap helpers against real GDI: small hand-written images become DIB
 * sections, are drawn on a canvas filled with one known ground colour, and are read back pixel by
 * pixel. Where source alpha is 0 or 255 the result is compared exactly; in between it goes through
 * expect_blended, which allows for rounding. The tests that draw into part of a canvas also probe
 * points around the target, so a draw that spills over fails. The last test repeats the blend with
 * a decoded picture, pixel for pixel.
 */
#include "image/bitmap32_win.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <utility>

#include "image/image_decode_win.h"
#include "image_test_support_win.h"

namespace setup {
namespace {

using image_test::Bgra;
using image_test::Canvas;

// The same colour twice: COLORREF is built red first, Bgra lists blue first, so the two constants
// must change together.
constexpr COLORREF kGround = RGB(20, 40, 200);
constexpr Bgra kGroundPixel{200, 40, 20, 255};

// What AlphaBlend makes of a premultiplied pixel over an opaque one: src + dst × (1 − α).
// Windows and Wine round the product differently, so one step either way is accepted.
void expect_blended(Bgra actual, Bgra source, Bgra ground) {
  // Integer arithmetic, truncated: blue 128 at alpha 128 over ground blue 200 gives 128 + 200 ×
  // 127 / 255 = 128 + 99 = 227. The alpha read back from the target is not compared.
  const auto over = [&](std::uint8_t s, std::uint8_t d) { return s + d * (255 - source.alpha) / 255; };
  EXPECT_NEAR(actual.blue, over(source.blue, ground.blue), 1) << actual;
  EXPECT_NEAR(actual.green, over(source.green, ground.green), 1) << actual;
  EXPECT_NEAR(actual.red, over(source.red, ground.red), 1) << actual;
}

TEST(CreateDib, CopiesThePixelsUnchangedIntoATopDownSection) {
  // Not all of these are valid premultiplied pixels: the copy must not care.
  const Image32 image{3, 2, {1, 2, 3, 4, 10, 20, 30, 255, 0, 0, 0, 0, 255, 255, 255, 255, 9, 8, 7, 6, 200, 1, 2, 3}};
  const auto bitmap = create_dib(nullptr, image);
  ASSERT_TRUE(bitmap);
  EXPECT_EQ(bitmap->width(), 3);
  EXPECT_EQ(bitmap->height(), 2);

  DIBSECTION section{};
  // GetObjectW fills a whole DIBSECTION only for a DIB section; for a plain bitmap it returns the
  // smaller size of BITMAP, so this also proves the kind of bitmap.
  ASSERT_EQ(::GetObjectW(bitmap->handle(), sizeof(section), &section), static_cast<int>(sizeof(section)));
  // The header read back gives the height without its sign; that rows run from the top is
  // shown by BlendBitmap below, which would draw a bottom-up section upside down.
  EXPECT_EQ(section.dsBm.bmWidth, 3);
  EXPECT_EQ(section.dsBm.bmHeight, 2);
  EXPECT_EQ(section.dsBmih.biBitCount, 32);
  EXPECT_EQ(section.dsBmih.biCompression, static_cast<DWORD>(BI_RGB));
  ASSERT_NE(section.dsBm.bmBits, nullptr);
  // One comparison can cover all rows because 32-bit rows need no padding: 3 pixels are 12 bytes,
  // already a multiple of four.
  EXPECT_EQ(std::memcmp(section.dsBm.bmBits, image.pixels.data(), image.pixels.size()), 0);
}

TEST(CreateDib, GivesNoneForAnImageItCannotHold) {
  struct Case {
    const char* what;
    Image32 image;
  };
  // A 2 × 2 image needs exactly 16 bytes, so 15 and 17 miss by one on either side.
  const Case cases[] = {
      {"no width", {0, 4, {}}},
      {"no height", {4, 0, {}}},
      {"fewer pixel bytes than the size", {2, 2, std::vector<std::uint8_t>(15)}},
      {"more pixel bytes than the size", {2, 2, std::vector<std::uint8_t>(17)}},
  };
  for (const Case& c : cases) EXPECT_FALSE(create_dib(nullptr, c.image)) << c.what;
}

TEST(Bitmap32, DeletesItsBitmapOnceWhateverOwnsIt) {
  auto first = create_dib(nullptr, Image32{1, 1, {1, 2, 3, 255}});
  auto second = create_dib(nullptr, Image32{1, 1, {4, 5, 6, 255}});
  ASSERT_TRUE(first && second);
  // The raw handles are kept because the objects give them up when moved from, and the checks
  // below ask GDI about the bitmaps themselves.
  const HBITMAP first_handle = first->handle();
  const HBITMAP second_handle = second->handle();
  {
    Bitmap32 moved = std::move(*first);
    EXPECT_EQ(first->handle(), nullptr);
    EXPECT_EQ(moved.handle(), first_handle);
    moved = std::move(*second);  // the bitmap it held goes
    // GetObjectType returns 0 for a handle that no longer names a GDI object, which shows the
    // bitmap was deleted.
    EXPECT_EQ(::GetObjectType(first_handle), 0u);
    EXPECT_EQ(::GetObjectType(second_handle), static_cast<DWORD>(OBJ_BITMAP));
  }
  EXPECT_EQ(::GetObjectType(second_handle), 0u);
  // These still hold the moved-from objects, whose destructors run here after both bitmaps are
  // gone.
  first.reset();
  second.reset();
}

TEST(BlendBitmap, LaysEachPixelOverTheTargetByItsAlphaStretched) {
  Canvas canvas(40, 40, kGround);
  ASSERT_TRUE(canvas.valid());
  const Bgra red{0, 0, 255, 255};
  // White at alpha 128, premultiplied: the colour bytes are already scaled down to 128.
  const Bgra half_white{128, 128, 128, 128};
  const Bgra green{0, 255, 0, 255};
  const Image32 image{2, 2, {0, 0, 255, 255, 0, 0, 0, 0, 128, 128, 128, 128, 0, 255, 0, 255}};
  const auto bitmap = create_dib(canvas.dc(), image);
  ASSERT_TRUE(bitmap);

  // Source column 0 covers x 10 to 19 and column 1 covers 20 to 29, rows likewise; the right and
  // bottom edges of a RECT are exclusive, so (30, 30) is already outside.
  blend_bitmap(canvas.dc(), *bitmap, RECT{10, 10, 30, 30});  // each source pixel becomes 10 × 10

  EXPECT_EQ(canvas.at(14, 14), red);
  EXPECT_EQ(canvas.at(10, 10), red);
  EXPECT_EQ(canvas.at(25, 14), kGroundPixel) << "a transparent pixel leaves the target alone";
  expect_blended(canvas.at(14, 25), half_white, kGroundPixel);
  EXPECT_EQ(canvas.at(25, 25), green);
  EXPECT_EQ(canvas.at(29, 29), green);
  for (const auto& [x, y] : {std::pair{9, 9}, {30, 30}, {9, 20}, {20, 30}, {0, 0}, {39, 39}}) {
    EXPECT_EQ(canvas.at(x, y), kGroundPixel) << "outside at " << x << "," << y;
  }
}

TEST(CopyBitmap, PutsTheBitmapAtItsOwnSizeAtThePointAndNothingElse) {
  Canvas canvas(12, 10, kGround);
  ASSERT_TRUE(canvas.valid());
  const Bgra red{0, 0, 255, 255};
  const Bgra green{0, 255, 0, 255};
  const Bgra blue{255, 0, 0, 255};
  const Bgra white{255, 255, 255, 255};
  // Four different opaque colours, so a flip or a swap of rows or columns shows up at one of the
  // points below.
  const Image32 image{2, 2, {0, 0, 255, 255, 0, 255, 0, 255, 255, 0, 0, 255, 255, 255, 255, 255}};
  const auto bitmap = create_dib(canvas.dc(), image);
  ASSERT_TRUE(bitmap);

  copy_bitmap(canvas.dc(), *bitmap, POINT{5, 3});

  EXPECT_EQ(canvas.at(5, 3), red);
  EXPECT_EQ(canvas.at(6, 3), green);
  EXPECT_EQ(canvas.at(5, 4), blue);
  EXPECT_EQ(canvas.at(6, 4), white);
  for (const auto& [x, y] : {std::pair{4, 3}, {7, 3}, {5, 2}, {5, 5}, {7, 5}, {0, 0}, {11, 9}}) {
    EXPECT_EQ(canvas.at(x, y), kGroundPixel) << "outside at " << x << "," << y;
  }
}

TEST(FillTranslucent, LaysTheColourOverTheRectangleWithTheOpacity) {
  struct Case {
    std::uint8_t alpha;
    Bgra source;  // the premultiplied pixel the colour becomes
  };
  // RGB(240, 120, 60): each channel × alpha / 255, truncated.
  const Case cases[] = {
      {0, {0, 0, 0, 0}},         {1, {0, 0, 0, 1}},         {64, {15, 30, 60, 64}},
      {128, {30, 60, 120, 128}}, {200, {47, 94, 188, 200}}, {255, {60, 120, 240, 255}},
  };
  // For alpha 64 the channels are 240 × 64 / 255 = 60, 120 × 64 / 255 = 30 and 60 × 64 / 255 = 15,
  // listed blue first.
  for (const Case& c : cases) {
    // Widened to int because a std::uint8_t would be printed as a character.
    SCOPED_TRACE(int{c.alpha});
    // A fresh canvas for each case, or one blend would lie over the previous one.
    Canvas canvas(30, 20, kGround);
    ASSERT_TRUE(canvas.valid());
    fill_translucent(canvas.dc(), RECT{5, 4, 25, 16}, RGB(240, 120, 60), c.alpha);
    // The first and last pixels covered, as 25 and 16 are exclusive, and one inside.
    for (const auto& [x, y] : {std::pair{5, 4}, {24, 15}, {15, 10}}) {
      if (c.alpha == 0) {
        EXPECT_EQ(canvas.at(x, y), kGroundPixel);
      } else if (c.alpha == 255) {
        EXPECT_EQ(canvas.at(x, y), (Bgra{60, 120, 240, 255}));
      } else {
        expect_blended(canvas.at(x, y), c.source, kGroundPixel);
      }
    }
    for (const auto& [x, y] : {std::pair{4, 4}, {25, 10}, {15, 3}, {15, 16}}) {
      EXPECT_EQ(canvas.at(x, y), kGroundPixel) << "outside at " << x << "," << y;
    }
  }
}

// Decoding a picture needs COM on the thread, so this test has a fixture where the others here
// have none.
class BlendLogo : public image_test::ComTest {};

TEST_F(BlendLogo, EdgesOfTheLogoMixWithWhatIsBehind) {
  // Decoded at the size of the canvas, so the blend below is one to one and canvas pixel (x, y)
  // can be checked against logo pixel (x, y).
  const auto logo = decode_image(image_test::picture_file("logo.png"), 96, 96);
  ASSERT_TRUE(logo);
  Canvas canvas(96, 96, kGround);
  ASSERT_TRUE(canvas.valid());
  const auto bitmap = create_dib(canvas.dc(), *logo);
  ASSERT_TRUE(bitmap);
  blend_bitmap(canvas.dc(), *bitmap, RECT{0, 0, 96, 96});

  int transparent = 0;
  int opaque = 0;
  int partial = 0;
  for (int y = 0; y < 96; ++y) {
    for (int x = 0; x < 96; ++x) {
      // Four bytes a pixel, rows from the top: pixel (2, 1) starts at byte (96 + 2) × 4 = 392.
      const std::uint8_t* p = &logo->pixels[(y * 96 + x) * 4];
      const Bgra source{p[0], p[1], p[2], p[3]};
      SCOPED_TRACE(testing::Message() << x << "," << y << " " << source);
      if (source.alpha == 0) {
        ++transparent;
        ASSERT_EQ(canvas.at(x, y), kGroundPixel);
      } else if (source.alpha == 255) {
        ++opaque;
        ASSERT_EQ(canvas.at(x, y), (Bgra{source.blue, source.green, source.red, 255}));
      } else {
        ++partial;
        expect_blended(canvas.at(x, y), source, kGroundPixel);
        // expect_blended uses EXPECT checks, which do not stop the test; returning here reports
        // the first bad pixel instead of possibly thousands.
        if (HasFailure()) return;
      }
    }
  }
  // The picture has all three kinds, or the checks above proved nothing.
  EXPECT_GT(transparent, 0);
  EXPECT_GT(opaque, 0);
  EXPECT_GT(partial, 0);
}

}  // namespace
}  // namespace setup
