#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "image/image32.h"
#include "image/picture_cache_win.h"

namespace setup {

// One picture at one size, to be decoded ahead of its first draw.
struct PictureRequest {
  PictureSource source;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// Pictures decoded on helper threads of their own (COM initialised there, in the
// multithreaded apartment; the decoders called and released there) while the caller goes
// on building the window; the painting thread takes each one when it first draws it. Each
// picture file has its helper thread, so that the files decode side by side; the sizes of
// one file are decoded one after the other, in the order requested, on its thread (its
// decoder may keep the decoded file between them). Destroying the prefetch skips what is
// not decoded yet and waits for the pictures being decoded.
class PicturePrefetch {
 public:
  explicit PicturePrefetch(std::vector<PictureRequest> requests);
  ~PicturePrefetch();
  PicturePrefetch(const PicturePrefetch&) = delete;
  PicturePrefetch& operator=(const PicturePrefetch&) = delete;

  // The pixels of the picture file `bytes` (the same memory as requested) at exactly
  // width × height, handed over once; waits while that request is still being decoded.
  // None when no request matches (another size or file), it was taken before, or its
  // decoding failed: the caller then decodes the picture itself.
  std::optional<Image32> take(std::span<const std::uint8_t> bytes, std::uint32_t width, std::uint32_t height);

 private:
  struct Slot {
    const std::uint8_t* data;
    std::size_t size;
    std::uint32_t width;
    std::uint32_t height;
    bool done = false;
    bool taken = false;
    std::optional<Image32> image;
  };
  // The requests of one picture file and the slots they fill.
  struct Lane {
    std::vector<std::size_t> slots;
    std::vector<PictureRequest> requests;
  };
  void decode_lane(Lane lane);
  void finish(std::size_t index, std::optional<Image32> image);

  std::mutex mutex_;
  std::condition_variable finished_;
  std::vector<Slot> slots_;  // its length and the fields that name a request never change
  std::atomic<bool> stopping_{false};
  std::vector<std::thread> threads_;
};

// The embedded pictures of a first frame: a prefetch of the background at width × height
// and of the logo at each of `logo_sizes`, the logo file decoded once for all of them.
std::vector<PictureRequest> embedded_picture_requests(std::uint32_t width, std::uint32_t height,
                                                      std::span<const std::uint32_t> logo_sizes);

}  // namespace setup
