#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "image/image32.h"

namespace setup {

// Decodes an image file (any format the Windows Imaging Component reads) straight to
// exactly width × height premultiplied BGRA pixels, whatever the picture's own shape.
// None when any step fails. Needs COM initialised on the calling thread.
std::optional<Image32> decode_image(std::span<const std::uint8_t> bytes, std::uint32_t width, std::uint32_t height);

}  // namespace setup
