#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The setup's number texts: the same in every language ("." as the decimal point, no
// thousands separators).
namespace setup {

// Bytes (or bytes per second) in MB of 1048576 bytes with one decimal: the exact value
// rounded to the nearest tenth, an exact tie to the even digit (262144 gives "0.2").
// Values that are not finite give "0.0".
std::string format_megabytes(double bytes);

// Decimal digits, no leading zeros.
std::string format_whole(std::uint64_t value);

inline constexpr std::string_view kRemainingSecondsKey = "transfer.remainingSeconds";
inline constexpr std::string_view kRemainingMinutesKey = "transfer.remainingMinutes";

// The text key of the remaining time and its "{value}".
struct TimeLeft {
  std::string_view key;
  std::string value;
};

// Below 60 s: whole seconds rounded up; from 60 s on: whole minutes rounded up. The count
// saturates (not a number or negative gives 0, too large the largest count).
TimeLeft format_time_left(std::uint64_t remaining_bytes, double bytes_per_second);

}  // namespace setup
