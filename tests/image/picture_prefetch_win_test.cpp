#include "image/picture_prefetch_win.h"

#include <objbase.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "image/background_darkening.h"
#include "image/embedded_images_win.h"
#include "image/image_decode_win.h"
#include "image/picture_cache_win.h"
#include "image_test_support_win.h"

namespace setup {
namespace {

using image_test::Canvas;
using image_test::picture_file;
using namespace std::chrono_literals;

constexpr COLORREF kGround = RGB(7, 11, 20);

// A picture of width × height pixels whose every byte says which size it was made for.
Image32 marked(std::uint32_t width, std::uint32_t height) {
  // For 60 × 35 this gives 8400 bytes, each 60. The height shows only in the number of bytes, and
  // a width above 255 would wrap in the cast; the widths used here stay at 96 or below.
  return {width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 4, static_cast<std::uint8_t>(width))};
}

// A decoder that records where it ran, and fails for the sizes listed in `failing`.
struct RecordingDecoder {
  // Guards the lists, because different files are decoded on different helper threads that may
  // call at the same time.
  std::mutex mutex;
  // This list and the two after it grow together under one lock, so the same index in each
  // describes the same call.
  std::vector<std::uint32_t> widths;
  std::vector<std::thread::id> threads;
  std::vector<APTTYPE> apartments;
  std::vector<std::uint32_t> failing;

  // The function keeps a pointer to this object, so the object has to live until the helper
  // threads are done with it.
  ImageDecoder decoder() {
    return [this](std::span<const std::uint8_t>, std::uint32_t width, std::uint32_t height) -> std::optional<Image32> {
      APTTYPE type = APTTYPE_MTA;
      APTTYPEQUALIFIER qualifier{};
      // Without this line a failed query could leave the initial MTA value in place and be
      // recorded as a pass. APTTYPE_CURRENT makes the later check for MTA fail instead.
      if (FAILED(::CoGetApartmentType(&type, &qualifier))) type = APTTYPE_CURRENT;
      const std::lock_guard lock(mutex);
      widths.push_back(width);
      threads.push_back(std::this_thread::get_id());
      apartments.push_back(type);
      // Checked after the call has been recorded, so a failed decoding still appears in the lists.
      if (std::ranges::find(failing, width) != failing.end()) return std::nullopt;
      return marked(width, height);
    };
  }
};

// A decoder whose every call waits until `release` is set, then gives marked pixels.
struct HeldDecoder {
  std::promise<void> release;
  // Must be declared after the promise, since members are initialised in order of declaration. A
  // shared future lets several decodings wait for the same release.
  std::shared_future<void> released = release.get_future().share();

  ImageDecoder decoder() const {
    // The function holds its own copy of the shared future and no pointer to the struct, so copies
    // of it can wait independently on different threads.
    return [released = released](std::span<const std::uint8_t>, std::uint32_t width,
                                 std::uint32_t height) -> std::optional<Image32> {
      released.wait();
      return marked(width, height);
    };
  }
};

class PicturePrefetchTest : public image_test::ComTest {
 protected:
  std::vector<std::uint8_t> logo_ = picture_file("logo.png");
  std::vector<std::uint8_t> background_ = picture_file("background.jpg");
  RecordingDecoder recorded_;
};

TEST_F(PicturePrefetchTest, HandsEachRequestedPictureOverOnceAtItsSize) {
  recorded_.failing = {96};
  // Two files and three sizes. All requests share one recorder, so the lists show the calls of
  // both helper threads together.
  PicturePrefetch prefetch({{{background_, recorded_.decoder()}, 60, 35},
                            {{logo_, recorded_.decoder()}, 18, 18},
                            {{logo_, recorded_.decoder()}, 96, 96}});
  struct Take {
    const char* what;
    const std::vector<std::uint8_t>* file;
    std::uint32_t width;
    std::uint32_t height;
    bool handed_over;
  };
  const std::vector<std::uint8_t> copy_of_logo = logo_;
  // The order of the rows matters because taking uses a picture up: the first row gets the logo at
  // 18 × 18 and the second must find it gone. The row with 60 × 35 for the logo comes while the
  // background is still there to be confused with it.
  const Take takes[] = {
      {"the logo at a requested size", &logo_, 18, 18, true},
      {"the same again: it was taken", &logo_, 18, 18, false},
      {"another size", &logo_, 27, 27, false},
      {"a size whose decoding failed", &logo_, 96, 96, false},
      {"the background's size for the logo", &logo_, 60, 35, false},
      {"the same bytes elsewhere in memory", &copy_of_logo, 18, 18, false},
      {"the background, width and height both matching", &background_, 60, 35, true},
      {"the background with the height of another size", &background_, 60, 36, false},
  };
  for (const Take& take : takes) {
    const auto image = prefetch.take(*take.file, take.width, take.height);
    EXPECT_EQ(image.has_value(), take.handed_over) << take.what;
    if (image) EXPECT_EQ(image->pixels, marked(take.width, take.height).pixels) << take.what;
  }
  // Every request was decoded once on a helper thread in the multithreaded apartment: the
  // logo's sizes in the order requested on one thread, the background on another.
  const std::lock_guard lock(recorded_.mutex);
  // A take that matches a request waits for its decoding, and the rows above cover all three
  // requests, so the lists are complete by now, the failed 96 included.
  ASSERT_EQ(recorded_.widths.size(), 3u);
  std::vector<std::uint32_t> logo_widths;
  std::optional<std::thread::id> logo_thread;
  std::optional<std::thread::id> background_thread;
  for (std::size_t i = 0; i < recorded_.widths.size(); ++i) {
    EXPECT_NE(recorded_.threads[i], std::this_thread::get_id());
    EXPECT_EQ(recorded_.apartments[i], APTTYPE_MTA);
    // Only the background was requested with width 60, so the width tells which file a call
    // belongs to. The two threads may interleave in any order, so positions in the list cannot.
    if (recorded_.widths[i] == 60) {
      EXPECT_FALSE(background_thread) << "the background was decoded twice";
      background_thread = recorded_.threads[i];
      continue;
    }
    logo_widths.push_back(recorded_.widths[i]);
    if (!logo_thread) logo_thread = recorded_.threads[i];
    EXPECT_EQ(recorded_.threads[i], *logo_thread) << "the logo's sizes on one thread";
  }
  // In the order requested, with 96 present although it failed: a failure is recorded as one call
  // and not repeated.
  EXPECT_EQ(logo_widths, (std::vector<std::uint32_t>{18, 96}));
  ASSERT_TRUE(logo_thread && background_thread);
  EXPECT_NE(*logo_thread, *background_thread) << "the two files side by side";
}

TEST_F(PicturePrefetchTest, OneFileWaitsNotForAnother) {
  // The logo's decoding is held until the background was taken; the background is handed
  // over all the same.
  HeldDecoder held;
  // The logo is requested first and blocks, so a prefetch that worked through its requests one by
  // one would never reach the background.
  PicturePrefetch prefetch({{{logo_, held.decoder()}, 18, 18}, {{background_, recorded_.decoder()}, 60, 35}});
  std::promise<std::optional<Image32>> result;
  std::future<std::optional<Image32>> background = result.get_future();
  // Taken on another thread so that a take which blocks shows up as a timeout here instead of
  // hanging the test.
  std::thread taker([&] { result.set_value(prefetch.take(background_, 60, 35)); });
  const bool handed_over = background.wait_for(10s) == std::future_status::ready;
  // Has to come before the join: if the background did wait for the logo, the taker could not end
  // until the logo is released.
  held.release.set_value();
  taker.join();
  EXPECT_TRUE(handed_over) << "the background waited for the logo";
  const auto image = background.get();
  ASSERT_TRUE(image);
  EXPECT_EQ(image->pixels, marked(60, 35).pixels);
  EXPECT_TRUE(prefetch.take(logo_, 18, 18));
}

TEST_F(PicturePrefetchTest, TakingWaitsForAPictureStillBeingDecoded) {
  HeldDecoder held;
  // Both decodings stay blocked until the release below, so a take for an unrequested size that
  // waited for either would never return.
  PicturePrefetch prefetch({{{logo_, held.decoder()}, 18, 18}, {{background_, held.decoder()}, 60, 35}});

  // Another size does not wait for the decoding.
  EXPECT_FALSE(prefetch.take(logo_, 27, 27));
  std::promise<std::optional<Image32>> result;
  std::future<std::optional<Image32>> taken = result.get_future();
  std::thread taker([&] { result.set_value(prefetch.take(logo_, 18, 18)); });
  // Still not ready after 100 ms means that the take is waiting. Had it given up and returned
  // nothing, the future would already be ready.
  EXPECT_EQ(taken.wait_for(100ms), std::future_status::timeout);
  held.release.set_value();
  const auto image = taken.get();
  taker.join();
  ASSERT_TRUE(image);
  EXPECT_EQ(image->pixels, marked(18, 18).pixels);
}

// Ends a prefetch with three requests for one file while the first is still being decoded. That
// one may finish, and the other two must never start.
TEST_F(PicturePrefetchTest, EndingBeforeTheDecodingIsDoneSkipsTheRest) {
  // Shared with the thread that releases the decoding, which may outlive the test's scope.
  const auto release = std::make_shared<std::promise<void>>();
  std::shared_future<void> released = release->get_future().share();
  std::promise<void> first_started;
  int calls = 0;
  // The counter and the promise are captured by reference, the shared future by value. The counter
  // needs no lock: requests for one file run on one helper thread, and the test reads it only
  // after the prefetch has ended.
  const ImageDecoder slow = [&, released](std::span<const std::uint8_t>, std::uint32_t width,
                                          std::uint32_t height) -> std::optional<Image32> {
    // A promise can be set only once, and a second set_value would throw, so only the first call
    // signals.
    if (++calls == 1) first_started.set_value();
    released.wait();
    return marked(width, height);
  };
  {
    PicturePrefetch prefetch({{{logo_, slow}, 18, 18}, {{logo_, slow}, 27, 27}, {{logo_, slow}, 96, 96}});
    // Without this wait the prefetch could end before any decoding had begun, and the count would
    // be 0 instead of 1.
    first_started.get_future().wait();
    // The release comes from another thread after a pause, because this thread goes straight on to
    // end the prefetch and needs the first decoding still held at that moment.
    std::thread([release] {
      std::this_thread::sleep_for(50ms);
      release->set_value();
    }).detach();
  }
  EXPECT_EQ(calls, 1) << "only the picture being decoded when it ended";
}

// The painting thread's side: a cache whose decoder takes from the prefetch.
TEST_F(PicturePrefetchTest, CachesTakeMatchingPicturesAndDecodeTheRest) {
  struct Case {
    const char* what;
    std::vector<std::uint32_t> failing_ahead;
    bool prefetch_gone;
    std::vector<std::uint32_t> decoded_by_the_cache;
  };
  const Case cases[] = {
      {"both sizes prefetched", {}, false, {}},
      {"a prefetch that failed at one size", {96}, false, {96}},
      {"a prefetch already gone", {}, true, {18, 96}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Declared before the prefetch, so it is destroyed after it; the helper threads write into it
    // through the decoder's pointer.
    RecordingDecoder ahead;
    ahead.failing = c.failing_ahead;
    auto prefetch = std::make_shared<PicturePrefetch>(
        std::vector<PictureRequest>{{{logo_, ahead.decoder()}, 18, 18}, {{logo_, ahead.decoder()}, 96, 96}});
    // The pointer is then empty when it reaches prefetched_or, and every size has to come from the
    // fallback.
    if (c.prefetch_gone) prefetch.reset();
    std::vector<std::uint32_t> decoded;
    const ImageDecoder fallback = [&decoded](std::span<const std::uint8_t> bytes, std::uint32_t width,
                                             std::uint32_t height) {
      decoded.push_back(width);
      return decode_image(bytes, width, height);
    };
    LogoCache cache(PictureSource{logo_, prefetched_or(prefetch, fallback)});
    Canvas canvas(120, 120, kGround);
    // A prefetched picture is handed over only once, so the second 18 and 96 must be served from
    // the cache's own entries. Otherwise they would reach the fallback and show up in its list.
    for (const int size : {18, 96, 27, 18, 96}) cache.draw(canvas.dc(), RECT{0, 0, size, size});
    std::vector<std::uint32_t> expected = c.decoded_by_the_cache;
    expected.push_back(27);  // never requested ahead
    // Sorted because only the set of sizes counts here. With 96 failed ahead the fallback is
    // called for 96 and then 27, and both lists become 27, 96.
    std::ranges::sort(expected);
    std::ranges::sort(decoded);
    EXPECT_EQ(decoded, expected);
    EXPECT_EQ(cache.entry_count(), 3u);
  }
}

// The real thing: the embedded pictures decoded ahead are the pictures the caches would
// have made themselves, and the caches decode nothing more for them.
TEST_F(PicturePrefetchTest, EmbeddedPicturesDecodedAheadAreTheCachesPictures) {
  const std::uint32_t logo_sizes[] = {27, 144};
  // These sizes must equal those drawn below. A size that differed would find no match and go to
  // the fallback.
  auto prefetch = std::make_shared<PicturePrefetch>(embedded_picture_requests(1080, 630, logo_sizes));
  std::vector<std::uint32_t> decoded;
  const ImageDecoder fallback = [&decoded](std::span<const std::uint8_t> bytes, std::uint32_t width,
                                           std::uint32_t height) {
    decoded.push_back(width);
    return decode_image(bytes, width, height);
  };
  // Both caches take from the same prefetch. The fallback decodes without darkening, so a
  // background that came from it would also fail the pixel comparison at the end.
  BackgroundCache background(PictureSource{embedded_background(), prefetched_or(prefetch, fallback)});
  LogoCache logo(PictureSource{embedded_logo(), prefetched_or(prefetch, fallback)});
  Canvas canvas(1080, 630, kGround);
  background.draw(canvas.dc(), 1080, 630);
  // The rectangles give the requested logo sizes: 51 - 24 = 27 here, and 612 - 468 = 144 in the
  // next draw.
  logo.draw(canvas.dc(), RECT{24, 16, 51, 43});
  logo.draw(canvas.dc(), RECT{468, 100, 612, 244});
  EXPECT_TRUE(decoded.empty());

  Canvas expected(1080, 630, kGround);
  // The reference side uses no prefetch: these caches decode the source files on this thread, with
  // the darkening done by the background's own decoder.
  BackgroundCache own_background(PictureSource{background_, decode_darkened_background});
  LogoCache own_logo(PictureSource{logo_, decode_image});
  own_background.draw(expected.dc(), 1080, 630);
  own_logo.draw(expected.dc(), RECT{24, 16, 51, 43});
  own_logo.draw(expected.dc(), RECT{468, 100, 612, 244});
  EXPECT_EQ(canvas.colours(), expected.colours());
}

}  // namespace
}  // namespace setup
