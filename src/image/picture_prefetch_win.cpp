#include "image/picture_prefetch_win.h"

#include <objbase.h>

#include "common/scoped_resource_win.h"
#include "image/embedded_images_win.h"

#include <algorithm>
#include <system_error>
#include <utility>

namespace setup {

PicturePrefetch::PicturePrefetch(std::vector<PictureRequest> requests) {
  slots_.reserve(requests.size());
  std::vector<Lane> lanes;
  for (std::size_t i = 0; i < requests.size(); ++i) {
    const PictureRequest& request = requests[i];
    slots_.push_back({request.source.bytes.data(), request.source.bytes.size(), request.width, request.height});
    const auto lane = std::ranges::find_if(lanes, [&request](const Lane& lane) {
      return lane.requests.front().source.bytes.data() == request.source.bytes.data();
    });
    Lane& joined = lane != lanes.end() ? *lane : lanes.emplace_back();
    joined.slots.push_back(i);
    joined.requests.push_back(std::move(requests[i]));
  }
  threads_.reserve(lanes.size());
  for (Lane& lane : lanes) {
    const std::vector<std::size_t> slots = lane.slots;
    try {
      threads_.emplace_back([this, lane = std::move(lane)]() mutable { decode_lane(std::move(lane)); });
    } catch (const std::system_error&) {
      // No helper thread: nothing of this file is prefetched, and the painting thread
      // decodes it itself.
      for (const std::size_t slot : slots) finish(slot, std::nullopt);
    }
  }
}

PicturePrefetch::~PicturePrefetch() {
  stopping_ = true;
  for (std::thread& thread : threads_) thread.join();
}

void PicturePrefetch::decode_lane(Lane lane) {
  // The imaging objects are free-threaded. In the multithreaded apartment a helper never
  // becomes the process's main single-threaded apartment (the first thread to enter one,
  // which has to be the window's thread, as it outlives the helpers), and does not wait,
  // as that one does, for the windowing system to start up behind COM's hidden window.
  const ScopedCom com(COINIT_MULTITHREADED);
  for (std::size_t i = 0; i < lane.requests.size(); ++i) {
    const PictureRequest& request = lane.requests[i];
    std::optional<Image32> image;
    if (com && !stopping_) image = request.source.decode(request.source.bytes, request.width, request.height);
    finish(lane.slots[i], std::move(image));
  }
  // The decoders may hold COM objects of this thread's apartment, which ends with `com`.
  lane.requests.clear();
}

void PicturePrefetch::finish(std::size_t index, std::optional<Image32> image) {
  {
    const std::lock_guard lock(mutex_);
    slots_[index].image = std::move(image);
    slots_[index].done = true;
  }
  finished_.notify_all();
}

std::optional<Image32> PicturePrefetch::take(std::span<const std::uint8_t> bytes, std::uint32_t width,
                                             std::uint32_t height) {
  std::unique_lock lock(mutex_);
  for (Slot& slot : slots_) {
    if (slot.taken || slot.data != bytes.data() || slot.size != bytes.size() || slot.width != width ||
        slot.height != height) {
      continue;
    }
    finished_.wait(lock, [&slot] { return slot.done; });
    slot.taken = true;
    return std::exchange(slot.image, std::nullopt);
  }
  return std::nullopt;
}

std::vector<PictureRequest> embedded_picture_requests(std::uint32_t width, std::uint32_t height,
                                                      std::span<const std::uint32_t> logo_sizes) {
  std::vector<PictureRequest> requests{
      {PictureSource{embedded_background(), decode_darkened_background}, width, height}};
  // One decoder for every size, so the logo file is decoded once.
  const ImageDecoder logo = decode_once_scale_each();
  for (const std::uint32_t size : logo_sizes) requests.push_back({PictureSource{embedded_logo(), logo}, size, size});
  return requests;
}

}  // namespace setup
