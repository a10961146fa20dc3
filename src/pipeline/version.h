#pragma once

// Release version texts: major.minor.patch with an optional pre-release part,
// e.g. "2.1.0" or "2.1.0-rc.1". The grammar is narrow on purpose: an accepted
// text is also used as a file name and as a registry value.

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace setup {

struct ReleaseVersion {
  std::uint32_t major = 0;  // each number at most 999999
  std::uint32_t minor = 0;
  std::uint32_t patch = 0;
  std::optional<std::string> pre_release;  // the text after the first '-'

  bool operator==(const ReleaseVersion&) const = default;
};

std::optional<ReleaseVersion> parse_version(std::string_view text);

// A release is newer than any of its pre-releases; pre-release texts compare
// byte by byte, so "rc.10" sorts before "rc.9".
std::strong_ordering compare_versions(const ReleaseVersion& a, const ReleaseVersion& b);

}  // namespace setup
