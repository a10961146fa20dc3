#include "text/number_format.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <vector>

namespace setup {

namespace {

// `mantissa` × 2^`exponent` (exponent ≥ 0) in decimal digits, exactly: the doubles past
// 2^53 are whole numbers, and their digits must not come from a rounded printout either.
std::string exact_whole_number(std::uint64_t mantissa, int exponent) {
  constexpr std::uint64_t kLimb = 1'000'000'000;
  std::vector<std::uint64_t> limbs;  // base 10^9, lowest first
  for (std::uint64_t rest = mantissa; rest != 0 || limbs.empty(); rest /= kLimb) limbs.push_back(rest % kLimb);
  while (exponent > 0) {
    const int step = exponent < 29 ? exponent : 29;  // a limb × 2^29 plus carry stays below 2^64
    std::uint64_t carry = 0;
    for (std::uint64_t& limb : limbs) {
      const std::uint64_t product = (limb << step) + carry;
      limb = product % kLimb;
      carry = product / kLimb;
    }
    for (; carry != 0; carry /= kLimb) limbs.push_back(carry % kLimb);
    exponent -= step;
  }
  std::string digits = format_whole(limbs.back());
  for (auto limb = limbs.rbegin() + 1; limb != limbs.rend(); ++limb) {
    const std::string part = format_whole(*limb);
    digits.append(9 - part.size(), '0').append(part);
  }
  return digits;
}

// `value` × 10 / 2^`shift` rounded to the nearest whole number, an exact tie to the even
// one. value × 10 fits in 64 bits because value has at most 53 significant bits.
std::uint64_t tenths_half_even(std::uint64_t value, int shift) {
  const std::uint64_t scaled = value * 10;
  if (shift >= 64) return 0;  // below 2^57 / 2^64: far under one half
  const std::uint64_t quotient = scaled >> shift;
  const std::uint64_t remainder = scaled & ((std::uint64_t{1} << shift) - 1);
  const std::uint64_t half = std::uint64_t{1} << (shift - 1);
  if (remainder > half || (remainder == half && quotient % 2 == 1)) return quotient + 1;
  return quotient;
}

std::uint64_t saturated_count(double value) {
  if (!(value > 0.0)) return 0;  // negative, zero and not a number
  if (value >= 0x1p64) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(value);
}

}  // namespace

std::string format_megabytes(double bytes) {
  if (!std::isfinite(bytes) || bytes == 0.0) return "0.0";
  // bytes = mantissa × 2^(exponent - 53) exactly, so megabytes = mantissa × 2^(exponent - 73):
  // the rounding works on the exact binary value, never on a printed approximation.
  int exponent = 0;
  const double fraction = std::frexp(std::fabs(bytes), &exponent);
  const auto mantissa = static_cast<std::uint64_t>(std::ldexp(fraction, 53));
  const int shift = exponent - 53 - 20;
  const std::string sign = bytes < 0.0 ? "-" : "";
  if (shift >= 0) return sign + exact_whole_number(mantissa, shift) + ".0";
  const std::uint64_t tenths = tenths_half_even(mantissa, -shift);
  if (tenths == 0) return "0.0";
  return sign + format_whole(tenths / 10) + "." + format_whole(tenths % 10);
}

std::string format_whole(std::uint64_t value) {
  char digits[20];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  return std::string(digits, end);
}

TimeLeft format_time_left(std::uint64_t remaining_bytes, double bytes_per_second) {
  const double seconds = static_cast<double>(remaining_bytes) / bytes_per_second;
  if (seconds < 60.0) return {kRemainingSecondsKey, format_whole(saturated_count(std::ceil(seconds)))};
  return {kRemainingMinutesKey, format_whole(saturated_count(std::ceil(seconds / 60.0)))};
}

}  // namespace setup
