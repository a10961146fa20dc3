#include "image/background_darkening.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// One row: each colour byte times the share its column keeps of `row_kept`, truncated;
// alpha is kept. Four pixels at a time where SSE2 is there (always on x86-64), with the
// same single-precision product and truncation as one byte at a time, so both give the
// same bytes; the background is darkened before every first frame.
void darken_row(std::uint8_t* pixel, const float* columns, std::size_t width, float row_kept, bool four_at_a_time) {
  const auto kept = [&](std::size_t column) { return std::clamp(columns[column] * row_kept, 0.0f, 1.0f); };
  std::size_t column = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  for (; four_at_a_time && column + 4 <= width; column += 4, pixel += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pixel));
    const __m128i first_two = _mm_unpacklo_epi8(bytes, zero);
    const __m128i last_two = _mm_unpackhi_epi8(bytes, zero);
    const __m128i channels[4] = {_mm_unpacklo_epi16(first_two, zero), _mm_unpackhi_epi16(first_two, zero),
                                 _mm_unpacklo_epi16(last_two, zero), _mm_unpackhi_epi16(last_two, zero)};
    __m128i darkened[4];
    for (std::size_t i = 0; i < 4; ++i) {
      const float share = kept(column + i);
      // Blue, green, red, alpha from the lowest lane up; alpha times 1 stays as it is.
      const __m128 factor = _mm_set_ps(1.0f, share, share, share);
      darkened[i] = _mm_cvttps_epi32(_mm_mul_ps(_mm_cvtepi32_ps(channels[i]), factor));
    }
    const __m128i packed =
        _mm_packus_epi16(_mm_packs_epi32(darkened[0], darkened[1]), _mm_packs_epi32(darkened[2], darkened[3]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(pixel), packed);
  }
#else
  (void)four_at_a_time;
#endif
  for (; column < width; ++column, pixel += 4) {
    const float share = kept(column);
    for (int channel = 0; channel < 3; ++channel) {
      pixel[channel] = static_cast<std::uint8_t>(std::clamp(static_cast<float>(pixel[channel]) * share, 0.0f, 255.0f));
    }
  }
}

void darken(Image32& image, bool four_at_a_time) {
  const std::size_t width = image.width;
  const std::size_t height = image.height;
  if (image.pixels.size() != width * height * 4) return;

  std::vector<float> columns(width);
  for (std::uint32_t column = 0; column < image.width; ++column) columns[column] = column_factor(column, image.width);

  for (std::uint32_t row = 0; row < image.height; ++row) {
    darken_row(image.pixels.data() + row * width * 4, columns.data(), width, row_factor(row, image.height),
               four_at_a_time);
  }
}

}  // namespace

void darken_background(Image32& image) { darken(image, true); }

void darken_background_pixel_by_pixel(Image32& image) { darken(image, false); }

}  // namespace setup
