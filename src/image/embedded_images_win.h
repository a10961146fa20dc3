#pragma once

#include <cstdint>
#include <span>

namespace setup {

// The image files compiled into the executable, straight from its resources (valid for the
// life of the process). Empty when the resource is missing.
std::span<const std::uint8_t> embedded_logo();
std::span<const std::uint8_t> embedded_background();

}  // namespace setup
