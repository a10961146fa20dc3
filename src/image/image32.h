#pragma once

#include <cstdint>
#include <vector>

namespace setup {

// Decoded pixels: width × height pixels of four bytes each (blue, green, red, alpha), rows
// from top to bottom, colour already multiplied by alpha.
struct Image32 {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;
};

}  // namespace setup
