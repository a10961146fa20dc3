#include "image/background_darkening.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace setup {
namespace {

// Brightness kept by a row: 72 % at the top rising to 100 % at 12 % of the height (the top
// glow is tamed a little), times 78 % everywhere, which falls linearly from 48 % of the
// height to 14 % of that at the bottom edge, where the buttons and status lines sit.
float row_factor(std::uint32_t row, std::uint32_t height) {
  const float v = static_cast<float>(row) / static_cast<float>(height);
  const float top = v < 0.12f ? (v / 0.12f) * 0.28f + 0.72f : 1.0f;
  const float lower = v > 0.48f ? (((v - 0.48f) / -0.52f) * 0.86f + 1.0f) * 0.78f : 0.78f;
  return lower * top;
}

// Brightness kept by a column relative to the middle: 75 % at the left and right edges.
float column_factor(std::uint32_t column, std::uint32_t width) {
  const float u = static_cast<float>(column) / static_cast<float>(width);
  return 1.0f - 0.5f * std::fabs(u - 0.5f);
}

}  // namespace

void darken_background(Image32& image) {
  const std::size_t width = image.width;
  const std::size_t height = image.height;
  if (image.pixels.size() != width * height * 4) return;

  std::vector<float> columns(width);
  for (std::uint32_t column = 0; column < image.width; ++column) columns[column] = column_factor(column, image.width);

  std::uint8_t* pixel = image.pixels.data();
  for (std::uint32_t row = 0; row < image.height; ++row) {
    const float row_kept = row_factor(row, image.height);
    for (std::size_t column = 0; column < width; ++column, pixel += 4) {
      const float kept = std::clamp(columns[column] * row_kept, 0.0f, 1.0f);
      // Blue, green and red; alpha (the fourth byte) stays, so the pixel stays premultiplied.
      for (int channel = 0; channel < 3; ++channel) {
        pixel[channel] = static_cast<std::uint8_t>(std::clamp(static_cast<float>(pixel[channel]) * kept, 0.0f, 255.0f));
      }
    }
  }
}

}  // namespace setup
