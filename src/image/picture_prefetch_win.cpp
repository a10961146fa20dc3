#include "image/picture_prefetch_win.h"

#include <objbase.h>

#include "common/scoped_resource_win.h"
#include "image/embedded_images_win.h"
#include "image/image_decode_win.h"

#include <system_error>
#include <utility>

namespace setup {

PicturePrefetch::PicturePrefetch(std::vector<PictureRequest> requests) {
  slots_.reserve(requests.size());
  for (const PictureRequest& request : requests) {
    slots_.push_back({request.source.bytes.data(), request.source.bytes.size(), request.width, request.height});
  }
  try {
    thread_ = std::thread([this, requests = std::move(requests)]() mutable { decode_all(std::move(requests)); });
  } catch (const std::system_error&) {
    // No helper thread: nothing is prefetched and the painting thread decodes everything.
    for (std::size_t i = 0; i < slots_.size(); ++i) finish(i, std::nullopt);
  }
}

PicturePrefetch::~PicturePrefetch() {
  stopping_ = true;
  if (thread_.joinable()) thread_.join();
}

void PicturePrefetch::decode_all(std::vector<PictureRequest> requests) {
  const ScopedCom com;
  for (std::size_t i = 0; i < requests.size(); ++i) {
    std::optional<Image32> image;
    if (com && !stopping_)
      image = requests[i].source.decode(requests[i].source.bytes, requests[i].width, requests[i].height);
    finish(i, std::move(image));
  }
  // The decoders may hold COM objects of this thread's apartment, which ends with `com`.
  requests.clear();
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
  std::vector<PictureRequest> requests{{PictureSource{embedded_background(), decode_image}, width, height}};
  // One decoder for every size, so the logo file is decoded once.
  const ImageDecoder logo = decode_once_scale_each();
  for (const std::uint32_t size : logo_sizes) requests.push_back({PictureSource{embedded_logo(), logo}, size, size});
  return requests;
}

}  // namespace setup
