#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace setup {

// Whole seconds since the Unix epoch; 0 for a clock set before it.
std::uint64_t seconds_since_epoch(std::chrono::system_clock::time_point now);

// One setup log line: "{seconds} {text}" and a single line feed.
std::string setup_log_line(std::uint64_t seconds, std::string_view text);

}  // namespace setup
