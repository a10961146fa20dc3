/*
 * Checks how LogoCache and BackgroundCache decode, keep and draw pictures, by counting decoder
 * calls and comparing canvas pixels. A test builds a cache from file bytes and a decoder, draws it
 * into a Canvas, then looks at the recorded sizes, the cache's contents or the colour bytes.
 * Expected pixels are made by decoding directly and blending with create_dib and blend_bitmap. The
 * logo cache keeps one bitmap for each size and retries failures, while the background cache keeps
 * one size and remembers a failure until the size changes. The last tests cover the embedded
 * pictures and the caches of each thread.
 */
#include "image/picture_cache_win.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <thread>
#include <utility>
#include <vector>

#include "image/background_darkening.h"
#include "image/embedded_images_win.h"
#include "image/image_decode_win.h"
#include "image_test_support_win.h"

namespace setup {
namespace {

using image_test::Bgra;
using image_test::Canvas;
using image_test::picture_file;

// The three channels differ, so drawing that exchanged red and blue or left the ground uncovered
// changes the compared bytes.
constexpr COLORREF kGround = RGB(7, 11, 20);
constexpr Bgra kGroundPixel{20, 11, 7, 255};

using Size = std::pair<std::uint32_t, std::uint32_t>;

// The real decoder, counted; sizes listed in `failing` fail as if the picture were broken.
struct CountingDecoder {
  // Requested sizes in call order, failed ones included. A draw served from a cache adds nothing
  // here, which is how the tests tell a hit from a decode.
  std::vector<Size> calls;
  std::vector<Size> failing;

  // The returned function points back to this object, so the object must stay in place and outlive
  // every cache using it. The fixture's member does, because the caches are locals of the test
  // bodies.
  ImageDecoder decoder() {
    return [this](std::span<const std::uint8_t> bytes, std::uint32_t width,
                  std::uint32_t height) -> std::optional<Image32> {
      // Recorded before the failure check, so that repeated attempts at a broken size can be
      // counted too.
      calls.emplace_back(width, height);
      if (std::ranges::find(failing, Size{width, height}) != failing.end()) return std::nullopt;
      return decode_image(bytes, width, height);
    };
  }
};

// What the target shows when `image` is blended 1:1 at `destination` over the ground.
std::vector<std::uint8_t> expected_canvas(int width, int height, const Image32& image, RECT destination) {
  Canvas canvas(width, height, kGround);
  // If no bitmap can be made, the bare ground is returned, and a comparison with a canvas that
  // shows the picture fails.
  const auto bitmap = create_dib(canvas.dc(), image);
  if (bitmap) blend_bitmap(canvas.dc(), *bitmap, destination);
  return canvas.colours();
}

// GoogleTest builds a new fixture for each test, so the call list and the failing sizes start
// empty, and the files are read again before SetUp enters the COM apartment.
class PictureCache : public image_test::ComTest {
 protected:
  std::vector<std::uint8_t> logo_ = picture_file("logo.png");
  std::vector<std::uint8_t> background_ = picture_file("background.jpg");
  // Begins like a PNG but stops right after the letters IHDR, so there are no dimensions or pixels
  // to decode.
  std::vector<std::uint8_t> corrupt_ = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
  CountingDecoder decoder_;
};

// Thirteen draws ask for six different sizes. The calls must list each size once, in order of
// first use: 18, 96, 80, 27, 144, 120. Returning to 18, 96 and 80 at the end must add nothing, so
// no size may be evicted by the others.
TEST_F(PictureCache, LogoIsDecodedOncePerSize) {
  LogoCache cache(PictureSource{logo_, decoder_.decoder()});
  Canvas canvas(160, 160, kGround);
  // 96 DPI (title bar, welcome, other screens), then a move to 144 DPI, then back.
  for (const int size : {18, 96, 18, 80, 96, 18, 27, 144, 120, 27, 18, 96, 80}) {
    cache.draw(canvas.dc(), RECT{4, 4, 4 + size, 4 + size});
  }
  EXPECT_EQ(decoder_.calls, (std::vector<Size>{{18, 18}, {96, 96}, {80, 80}, {27, 27}, {144, 144}, {120, 120}}));
  EXPECT_EQ(cache.entry_count(), 6u);
}

// The decoder the logo cache uses: the file decoded once, each size scaled from it, with
// the pixels of decoding the file at that size; a failure is not kept.
TEST_F(PictureCache, DecodingOnceGivesEachSizesPixels) {
  // One decoder object serves the whole test because it carries state from call to call. The order
  // matters: a failure comes first, then one file at several sizes, then the corrupt file again,
  // then a second good file.
  const ImageDecoder decode = decode_once_scale_each();
  EXPECT_FALSE(decode(corrupt_, 18, 18));
  for (const std::uint32_t size : {18u, 96u, 27u, 144u, 18u}) {
    const auto once = decode(logo_, size, size);
    const auto each = decode_image(logo_, size, size);
    ASSERT_TRUE(once && each) << size;
    EXPECT_EQ(once->pixels, each->pixels) << size;
  }
  // A zero width must fail even though the logo has already been decoded successfully.
  EXPECT_FALSE(decode(logo_, 0, 18));
  // The logo is still the last file decoded here, so a decoder that ignored which bytes it was
  // given would wrongly return the logo's pixels.
  EXPECT_FALSE(decode(corrupt_, 18, 18)) << "another file is decoded anew";
  const auto background = decode(background_, 72, 42);
  const auto expected = decode_image(background_, 72, 42);
  ASSERT_TRUE(background && expected);
  EXPECT_EQ(background->pixels, expected->pixels);
}

// The size to decode comes from the rectangle: 108 - 12 = 96 wide and 104 - 8 = 96 high. The
// reference logo is therefore decoded at 96 × 96.
TEST_F(PictureCache, LogoIsDrawnAtTheDestinationsWidth) {
  LogoCache cache(PictureSource{logo_, decoder_.decoder()});
  Canvas canvas(120, 120, kGround);
  const RECT destination{12, 8, 108, 104};
  cache.draw(canvas.dc(), destination);
  cache.draw(canvas.dc(), destination);  // the same picture again, from the cache

  const auto logo = decode_image(logo_, 96, 96);
  ASSERT_TRUE(logo);
  Canvas once(120, 120, kGround);
  const auto bitmap = create_dib(once.dc(), *logo);
  ASSERT_TRUE(bitmap);
  // Blended twice because the cache drew twice: a partly transparent pixel moves closer to the
  // logo's colour with each blend, so a single blend could give other bytes.
  blend_bitmap(once.dc(), *bitmap, destination);
  blend_bitmap(once.dc(), *bitmap, destination);
  EXPECT_EQ(canvas.colours(), once.colours());
  // Guards against both canvases matching merely because nothing was drawn on either.
  EXPECT_NE(canvas.colours(), Canvas(120, 120, kGround).colours());
  EXPECT_EQ(decoder_.calls.size(), 1u);
}

TEST_F(PictureCache, ALogoThatFailsIsTriedAgainOnTheNextDraw) {
  {
    LogoCache broken(PictureSource{corrupt_, decoder_.decoder()});
    Canvas canvas(40, 40, kGround);
    // Failures are not remembered by the logo cache, so three draws make three calls and leave no
    // entry behind.
    for (int i = 0; i < 3; ++i) broken.draw(canvas.dc(), RECT{0, 0, 18, 18});
    EXPECT_EQ(decoder_.calls.size(), 3u);
    EXPECT_EQ(broken.entry_count(), 0u);
    EXPECT_EQ(canvas.colours(), Canvas(40, 40, kGround).colours()) << "a missing logo leaves the square empty";
  }

  // A failure at one size leaves the others alone, and the next attempt can succeed.
  decoder_.calls.clear();
  decoder_.failing = {{18, 18}};
  LogoCache cache(PictureSource{logo_, decoder_.decoder()});
  Canvas canvas(120, 120, kGround);
  cache.draw(canvas.dc(), RECT{0, 0, 18, 18});
  cache.draw(canvas.dc(), RECT{0, 20, 96, 116});
  // The decoder reads this list through its pointer at each call, so clearing it also changes the
  // outcome for the cache built earlier.
  decoder_.failing.clear();
  cache.draw(canvas.dc(), RECT{0, 0, 18, 18});
  // This draw must hit the entry made just before it. The calls are thus 18 (failed), 96 and 18
  // (succeeded), with no fourth.
  cache.draw(canvas.dc(), RECT{0, 0, 18, 18});
  EXPECT_EQ(decoder_.calls, (std::vector<Size>{{18, 18}, {96, 96}, {18, 18}}));
  EXPECT_EQ(cache.entry_count(), 2u);
}

TEST_F(PictureCache, AnEmptyLogoSquareDecodesNothing) {
  LogoCache cache(PictureSource{logo_, decoder_.decoder()});
  Canvas canvas(20, 20, kGround);
  cache.draw(canvas.dc(), RECT{10, 10, 10, 10});
  // The width is 5 - 10 = -5 while the height is 5. Converted to an unsigned size without a check,
  // that width would become 4294967291.
  cache.draw(canvas.dc(), RECT{10, 10, 5, 15});
  EXPECT_TRUE(decoder_.calls.empty());
  EXPECT_EQ(cache.entry_count(), 0u);
}

// Six draws give three calls: a repeated size is served from the held bitmap, and each change of
// size decodes again.
TEST_F(PictureCache, BackgroundIsDecodedOnlyWhenTheClientSizeChanges) {
  BackgroundCache cache(PictureSource{background_, decoder_.decoder()});
  Canvas canvas(1080, 630, kGround);
  for (const auto& [width, height] : {Size{720, 420}, {720, 420}, {720, 420}, {1080, 630}, {1080, 630}, {720, 420}}) {
    cache.draw(canvas.dc(), static_cast<int>(width), static_cast<int>(height));
  }
  // Only the current size is kept: going back to 720 × 420 decodes it again.
  EXPECT_EQ(decoder_.calls, (std::vector<Size>{{720, 420}, {1080, 630}, {720, 420}}));
  EXPECT_TRUE(cache.holds_bitmap());
}

TEST_F(PictureCache, BackgroundIsTheDarkenedPictureOverTheWholeClient) {
  BackgroundCache cache(PictureSource{background_, decode_darkened_background});
  Canvas canvas(720, 420, kGround);
  cache.draw(canvas.dc(), 720, 420);

  auto darkened = decode_image(background_, 720, 420);
  ASSERT_TRUE(darkened);
  darken_background(*darkened);
  EXPECT_EQ(canvas.colours(), expected_canvas(720, 420, *darkened, RECT{0, 0, 720, 420}));
  // The darkening is really there: the bottom keeps about a tenth of the picture.
  const auto plain = decode_image(background_, 720, 420);
  ASSERT_TRUE(plain);
  // Byte offset of the pixel at column 360 of the last row: (419 × 720 + 360) × 4 = 1208160. Blue
  // is the first of a pixel's four bytes, so this index gives the blue value.
  const std::size_t bottom_middle = (std::size_t{419} * 720 + 360) * 4;
  // A fifth leaves room above the expected tenth: a plain blue of 200 allows values up to 40. The
  // added 1 lets a plain value of 0 pass, since 0 < 1.
  EXPECT_LT(canvas.at(360, 419).blue, plain->pixels[bottom_middle] / 5 + 1);
}

// Unlike the logo cache, this one remembers that a size failed: three draws at 1080 × 630 make one
// call. Only the return to 720 × 420 leads to another decode.
TEST_F(PictureCache, ABackgroundThatFailsIsNotTriedAgainUntilTheSizeChanges) {
  decoder_.failing = {{1080, 630}};
  BackgroundCache cache(PictureSource{background_, decoder_.decoder()});
  Canvas canvas(1080, 630, kGround);
  cache.draw(canvas.dc(), 720, 420);
  ASSERT_TRUE(cache.holds_bitmap());

  // The failure replaces the picture of the old size: nothing is drawn at the new one.
  Canvas after(1080, 630, kGround);
  for (int i = 0; i < 3; ++i) cache.draw(after.dc(), 1080, 630);
  EXPECT_FALSE(cache.holds_bitmap());
  EXPECT_EQ(after.colours(), Canvas(1080, 630, kGround).colours()) << "the plain colour stays";

  cache.draw(after.dc(), 720, 420);
  EXPECT_TRUE(cache.holds_bitmap());
  EXPECT_EQ(decoder_.calls, (std::vector<Size>{{720, 420}, {1080, 630}, {720, 420}}));
}

// From 100 × 60 to 100 × 100 only the height changes, and that alone must count as a new size and
// allow another attempt.
TEST_F(PictureCache, ACorruptBackgroundIsDecodedOncePerSize) {
  BackgroundCache cache(PictureSource{corrupt_, decoder_.decoder()});
  Canvas canvas(100, 100, kGround);
  for (int i = 0; i < 3; ++i) cache.draw(canvas.dc(), 100, 60);
  cache.draw(canvas.dc(), 100, 100);
  EXPECT_EQ(decoder_.calls, (std::vector<Size>{{100, 60}, {100, 100}}));
  EXPECT_FALSE(cache.holds_bitmap());
  EXPECT_EQ(canvas.colours(), Canvas(100, 100, kGround).colours());
}

TEST_F(PictureCache, AnEmptyClientDecodesNothing) {
  BackgroundCache cache(PictureSource{background_, decoder_.decoder()});
  Canvas canvas(10, 10, kGround);
  cache.draw(canvas.dc(), 0, 0);
  // One zero side is enough to make the area empty, even with a usable width.
  cache.draw(canvas.dc(), 720, 0);
  EXPECT_TRUE(decoder_.calls.empty());
  EXPECT_FALSE(cache.holds_bitmap());
}

// Equal bytes let results obtained from the files stand for the embedded pictures, as the next
// tests do when they build their expected canvas.
TEST_F(PictureCache, TheEmbeddedPicturesAreTheFilesOfTheSourceTree) {
  const auto logo = embedded_logo();
  const auto background = embedded_background();
  EXPECT_EQ(std::vector<std::uint8_t>(logo.begin(), logo.end()), logo_);
  EXPECT_EQ(std::vector<std::uint8_t>(background.begin(), background.end()), background_);
}

// draw_logo and draw_background: the embedded pictures through the calling thread's caches.
void expect_window_pictures_drawn(const std::vector<std::uint8_t>& logo_file,
                                  const std::vector<std::uint8_t>& background_file) {
  // The fatal assertions below need a function returning void, and they leave only this function,
  // not the calling test.
  Canvas canvas(720, 420, kGround);
  draw_background(canvas.dc(), 720, 420);
  draw_logo(canvas.dc(), RECT{312, 100, 408, 196});

  auto background = decode_image(background_file, 720, 420);
  const auto logo = decode_image(logo_file, 96, 96);
  ASSERT_TRUE(background && logo);
  darken_background(*background);
  Canvas expected(720, 420, kGround);
  const auto background_bitmap = create_dib(expected.dc(), *background);
  const auto logo_bitmap = create_dib(expected.dc(), *logo);
  ASSERT_TRUE(background_bitmap && logo_bitmap);
  // Background first, then logo, as in the draws above: the logo blends with the pixels beneath
  // it, so the reverse order would give another result.
  blend_bitmap(expected.dc(), *background_bitmap, RECT{0, 0, 720, 420});
  blend_bitmap(expected.dc(), *logo_bitmap, RECT{312, 100, 408, 196});
  EXPECT_EQ(canvas.colours(), expected.colours());
}

TEST_F(PictureCache, TheWindowsPicturesComeFromTheExecutable) {
  expect_window_pictures_drawn(logo_, background_);
  expect_window_pictures_drawn(logo_, background_);  // now from the caches
}

TEST_F(PictureCache, EveryPaintingThreadHasCachesOfItsOwn) {
  // The thread's caches and their bitmaps go when it ends; the test's thread keeps its own.
  std::thread painter([this] {
    // COM is initialised for each thread separately, so the apartment entered in SetUp does not
    // serve this one.
    ASSERT_TRUE(SUCCEEDED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    expect_window_pictures_drawn(logo_, background_);
    ::CoUninitialize();
  });
  // Joined before the test thread draws, so the two sets of caches are used one after the other
  // and the captured fixture outlives the painter.
  painter.join();
  expect_window_pictures_drawn(logo_, background_);
}

}  // namespace
}  // namespace setup
