#pragma once

#include <string>
#include <string_view>

namespace setup {

// Full Unicode lower-casing of UTF-8 text (one code point may become two, and capital
// sigma takes its final form at the end of a word). Malformed UTF-8 becomes U+FFFD.
std::string to_lower_full(std::string_view text);

}  // namespace setup
