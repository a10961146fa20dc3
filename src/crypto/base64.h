#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace setup {

// Strict standard base64 (RFC 4648 section 4): the alphabet A-Z a-z 0-9 + /, '=' padding
// required so the length is a multiple of 4, padding only at the very end, no white space or
// any other character, and the unused bits of the last quantum zero. Every byte string has
// exactly one accepted text, so a signature or key cannot be smuggled in a second spelling.
// Returns nothing for any text outside that form.
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text);

// The one text that base64_decode accepts for these bytes.
std::string base64_encode(std::span<const std::uint8_t> bytes);

}  // namespace setup
