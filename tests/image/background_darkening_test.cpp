#include "image/background_darkening.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

namespace setup {
namespace {

constexpr std::uint32_t kWidth = 720;
constexpr std::uint32_t kHeight = 420;

// An opaque picture of one grey, blue-green-red bytes all `value`.
Image32 uniform(std::uint32_t width, std::uint32_t height, std::uint8_t value, std::uint8_t alpha = 255) {
  Image32 image{width, height, {}};
  image.pixels.reserve(std::size_t{width} * height * 4);
  for (std::size_t i = 0; i < std::size_t{width} * height; ++i) {
    image.pixels.insert(image.pixels.end(), {value, value, value, alpha});
  }
  return image;
}

const std::uint8_t* pixel(const Image32& image, std::uint32_t column, std::uint32_t row) {
  return &image.pixels[(std::size_t{row} * image.width + column) * 4];
}

struct KeptCase {
  const char* where;
  std::uint32_t column;
  std::uint32_t row;
  std::uint8_t expected;  // of 250: the share kept, truncated
};

TEST(BackgroundDarkening, KeepsTheShareOfEachRowAndColumn) {
  // 250 makes the kept share readable: 0.5616 of it is 140.4, 0.4212 is 105.3 and so on.
  const KeptCase cases[] = {
      {"top row, middle (0.78 x 0.72)", kWidth / 2, 0, 140},
      {"top row, leftmost (x 0.75)", 0, 0, 105},
      {"top row, rightmost", kWidth - 1, 0, 105},
      {"halfway up the top ramp", kWidth / 2, 25, 167},  // v = 0.0595: 0.78 x 0.8589
      {"12 % of the height", kWidth / 2, 51, 195},       // v = 0.1214, past the ramp: 0.78
      {"middle of the picture", kWidth / 2, 150, 195},
      {"48 % of the height", kWidth / 2, 201, 195},  // v = 0.4786, before the fall
      {"48 % of the height, leftmost", 0, 201, 146},
      {"two thirds down", kWidth / 2, 300, 119},  // v = 0.7143: 0.78 x 0.6125
      {"last row, middle (about 11.2 %)", kWidth / 2, kHeight - 1, 28},
      {"last row, leftmost", 0, kHeight - 1, 21},
  };
  Image32 image = uniform(kWidth, kHeight, 250);
  darken_background(image);
  for (const KeptCase& c : cases) {
    SCOPED_TRACE(c.where);
    const std::uint8_t* kept = pixel(image, c.column, c.row);
    EXPECT_EQ(kept[0], c.expected);
    EXPECT_EQ(kept[1], c.expected);
    EXPECT_EQ(kept[2], c.expected);
    EXPECT_EQ(kept[3], 255) << "alpha is never changed";
  }
}

TEST(BackgroundDarkening, FiguresOfTheDefaultWindowAtFullBrightness) {
  Image32 image = uniform(kWidth, kHeight, 255);
  darken_background(image);
  EXPECT_EQ(pixel(image, kWidth / 2, 0)[0], 143);           // 255 x 0.5616 = 143.2
  EXPECT_EQ(pixel(image, 0, 0)[0], 107);                    // 255 x 0.4212 = 107.4
  EXPECT_EQ(pixel(image, kWidth / 2, 100)[0], 198);         // 255 x 0.78 = 198.9
  EXPECT_EQ(pixel(image, kWidth / 2, kHeight - 1)[0], 28);  // 255 x 0.1123 = 28.6
}

TEST(BackgroundDarkening, BrightnessFallsTowardsTheBottomAndTheSides) {
  Image32 image = uniform(kWidth, kHeight, 255);
  darken_background(image);
  for (std::uint32_t row = 202; row < kHeight; ++row) {
    EXPECT_LE(pixel(image, kWidth / 2, row)[0], pixel(image, kWidth / 2, row - 1)[0]) << "row " << row;
  }
  for (std::uint32_t column = 1; column <= kWidth / 2; ++column) {
    EXPECT_GE(pixel(image, column, 150)[0], pixel(image, column - 1, 150)[0]) << "column " << column;
  }
}

TEST(BackgroundDarkening, PremultipliedPixelsStayValid) {
  // Colour never exceeds alpha before, so it must not after; alpha of every kind is kept.
  for (const std::uint8_t alpha : {std::uint8_t{0}, std::uint8_t{1}, std::uint8_t{128}, std::uint8_t{255}}) {
    Image32 image = uniform(40, 21, alpha, alpha);
    darken_background(image);
    for (std::size_t i = 0; i < image.pixels.size(); i += 4) {
      ASSERT_EQ(image.pixels[i + 3], alpha);
      ASSERT_LE(image.pixels[i], alpha);
    }
  }
}

TEST(BackgroundDarkening, BlackStaysBlackAndTinyPicturesWork) {
  Image32 black = uniform(16, 16, 0);
  darken_background(black);
  for (std::size_t i = 0; i < black.pixels.size(); i += 4) ASSERT_EQ(black.pixels[i], 0);

  // One pixel: v = 0 and u = 0, the top-left factor 0.4212.
  Image32 single = uniform(1, 1, 200);
  darken_background(single);
  EXPECT_EQ(single.pixels, (std::vector<std::uint8_t>{84, 84, 84, 255}));

  Image32 empty;
  darken_background(empty);
  EXPECT_TRUE(empty.pixels.empty());
}

TEST(BackgroundDarkening, LeavesAPictureWhosePixelsDoNotMatchItsSizeAlone) {
  Image32 image = uniform(4, 4, 200);
  image.height = 5;
  darken_background(image);
  EXPECT_EQ(image.pixels[0], 200);
}

// Four pixels at a time must give the very bytes of one at a time: every byte value in every
// channel, over a width that leaves three pixels for the end of each row, at the 144 DPI size.
TEST(BackgroundDarkening, FourPixelsAtATimeGiveTheBytesOfOneAtATime) {
  for (const auto& [width, height] : {std::pair<std::uint32_t, std::uint32_t>{1080, 630}, {723, 421}, {3, 2}}) {
    Image32 image{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 4)};
    std::uint32_t state = 12345;
    for (std::size_t i = 0; i < image.pixels.size(); ++i) {
      state = state * 1103515245u + 12345u;
      image.pixels[i] = static_cast<std::uint8_t>(i < 256 * 4 ? i / 4 : state >> 24);
    }
    Image32 expected = image;
    darken_background_pixel_by_pixel(expected);
    darken_background(image);
    EXPECT_EQ(image.pixels, expected.pixels) << width << " x " << height;
  }
}

}  // namespace
}  // namespace setup
