/*
 * Turns release version texts into comparable values. parse_version cuts the text at its first
 * hyphen, lets parse_core read the numbers on the left and is_pre_release check what follows, and
 * yields nothing if either refuses. compare_versions works on such parsed values, numbers first.
 */
#include "pipeline/version.h"

#include <array>

namespace setup {
namespace {

constexpr std::size_t kMaxVersionLength = 64;
// Six digits cap a number at 999999, so the multiplication in parse_number cannot overflow 32
// bits.
constexpr std::size_t kMaxNumberDigits = 6;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_identifier_char(char c) { return is_digit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

std::optional<std::uint32_t> parse_number(std::string_view text) {
  if (text.empty() || text.size() > kMaxNumberDigits) return std::nullopt;
  // "0" passes but "01" does not, which leaves each number a single spelling.
  if (text.size() > 1 && text[0] == '0') return std::nullopt;
  std::uint32_t value = 0;
  for (char c : text) {
    if (!is_digit(c)) return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
  }
  return value;
}

std::optional<std::array<std::uint32_t, 3>> parse_core(std::string_view text) {
  std::array<std::uint32_t, 3> numbers{};
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    std::size_t dot = text.find('.');
    bool last = i + 1 == numbers.size();
    if (last != (dot == std::string_view::npos)) return std::nullopt;
    std::optional<std::uint32_t> number = parse_number(text.substr(0, dot));
    if (!number) return std::nullopt;
    numbers[i] = *number;
    if (!last) text.remove_prefix(dot + 1);
  }
  return numbers;
}

// Wants non-empty identifiers between dots: "rc.1" passes, while "", "rc." and "rc..1" fail. A
// second hyphen fails too, as it is no identifier character.
bool is_pre_release(std::string_view text) {
  bool identifier_empty = true;
  for (char c : text) {
    if (c == '.') {
      if (identifier_empty) return false;
      identifier_empty = true;
    } else if (is_identifier_char(c)) {
      identifier_empty = false;
    } else {
      return false;
    }
  }
  return !identifier_empty;
}

}  // namespace

std::optional<ReleaseVersion> parse_version(std::string_view text) {
  if (text.empty() || text.size() > kMaxVersionLength) return std::nullopt;
  std::size_t hyphen = text.find('-');
  // Without a hyphen the count is npos, so the whole text is the core.
  auto core = parse_core(text.substr(0, hyphen));
  if (!core) return std::nullopt;
  ReleaseVersion version{(*core)[0], (*core)[1], (*core)[2], std::nullopt};
  if (hyphen != std::string_view::npos) {
    std::string_view pre_release = text.substr(hyphen + 1);
    if (!is_pre_release(pre_release)) return std::nullopt;
    version.pre_release = std::string(pre_release);
  }
  return version;
}

std::strong_ordering compare_versions(const ReleaseVersion& a, const ReleaseVersion& b) {
  if (auto order = a.major <=> b.major; order != 0) return order;
  if (auto order = a.minor <=> b.minor; order != 0) return order;
  if (auto order = a.patch <=> b.patch; order != 0) return order;
  // Exactly one side is a pre-release here, and it is the older one: 2.1.0-rc.1 sorts before
  // 2.1.0.
  if (a.pre_release.has_value() != b.pre_release.has_value())
    return a.pre_release ? std::strong_ordering::less : std::strong_ordering::greater;
  if (!a.pre_release) return std::strong_ordering::equal;
  // Plain byte order; identifiers are deliberately not compared as numbers.
  return *a.pre_release <=> *b.pre_release;
}

}  // namespace setup
