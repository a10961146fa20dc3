/*
 * Pure helpers without file access: one floors a clock reading to whole seconds, the other joins
 * such a count with a text.
 */
#include "startup/setup_logs.h"

namespace setup {

std::uint64_t seconds_since_epoch(std::chrono::system_clock::time_point now) {
  const auto seconds = std::chrono::floor<std::chrono::seconds>(now.time_since_epoch()).count();
  return seconds > 0 ? static_cast<std::uint64_t>(seconds) : 0;
}

std::string setup_log_line(std::uint64_t seconds, std::string_view text) {
  std::string line = std::to_string(seconds);
  line += ' ';
  line += text;
  line += '\n';
  return line;
}

}  // namespace setup
