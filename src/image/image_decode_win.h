#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "image/image32.h"

namespace setup {

// Decodes an image file (any format the Windows Imaging Component reads) straight to
// exactly width × height premultiplied BGRA pixels, whatever the picture's own shape.
// None when any step fails. Needs COM initialised on the calling thread.
std::optional<Image32> decode_image(std::span<const std::uint8_t> bytes, std::uint32_t width, std::uint32_t height);

// An image file's first frame decoded once and kept at its own size, for a picture drawn
// at several sizes: each size is scaled from the kept pixels, exactly as decode_image
// would make it, without reading the file again. Lives on the thread that decoded it
// (COM initialised there).
class DecodedPicture {
 public:
  // None when the file cannot be decoded.
  static std::optional<DecodedPicture> decode(std::span<const std::uint8_t> bytes);

  DecodedPicture(DecodedPicture&&) noexcept;
  DecodedPicture& operator=(DecodedPicture&&) noexcept;
  ~DecodedPicture();

  // The picture at exactly width × height, premultiplied BGRA; none when scaling fails.
  std::optional<Image32> scaled(std::uint32_t width, std::uint32_t height) const;

 private:
  struct Parts;
  explicit DecodedPicture(std::unique_ptr<Parts> parts);
  std::unique_ptr<Parts> parts_;
};

}  // namespace setup
