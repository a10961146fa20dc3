#include "crypto/base64.h"

#include <algorithm>
#include <array>

namespace setup {
namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::int8_t kNotInAlphabet = -1;

constexpr std::array<std::int8_t, 256> make_decode_table() {
  std::array<std::int8_t, 256> table{};
  table.fill(kNotInAlphabet);
  for (std::size_t i = 0; i < kAlphabet.size(); ++i) {
    table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
  }
  return table;
}

constexpr std::array<std::int8_t, 256> kDecodeTable = make_decode_table();

// Only the last quantum may end in "=" or "=="; any other '=' is refused later as a
// character outside the alphabet.
std::size_t padding_length(std::string_view text) {
  if (text.ends_with("==")) {
    return 2;
  }
  if (text.ends_with('=')) {
    return 1;
  }
  return 0;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) {
    return std::nullopt;
  }
  const std::string_view data = text.substr(0, text.size() - padding_length(text));

  std::vector<std::uint8_t> bytes;
  bytes.reserve(data.size() * 3 / 4);
  std::uint32_t accumulator = 0;
  int pending_bits = 0;
  for (const char c : data) {
    const std::int8_t value = kDecodeTable[static_cast<unsigned char>(c)];
    if (value == kNotInAlphabet) {
      return std::nullopt;
    }
    accumulator = (accumulator << 6) | static_cast<std::uint32_t>(value);
    pending_bits += 6;
    if (pending_bits >= 8) {
      pending_bits -= 8;
      bytes.push_back(static_cast<std::uint8_t>(accumulator >> pending_bits));
    }
  }
  // A padded quantum leaves 2 or 4 bits that belong to no byte; a second spelling of the
  // same bytes would differ only there.
  const std::uint32_t unused_bits = accumulator & ((1u << pending_bits) - 1);
  if (unused_bits != 0) {
    return std::nullopt;
  }
  return bytes;
}

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  std::string text;
  text.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t present = std::min<std::size_t>(3, bytes.size() - i);
    std::uint32_t group = 0;
    for (std::size_t j = 0; j < 3; ++j) {
      group = (group << 8) | (j < present ? bytes[i + j] : 0u);
    }
    // n bytes fill n + 1 characters; the rest of the quantum is padding.
    for (std::size_t j = 0; j < 4; ++j) {
      text += j <= present ? kAlphabet[(group >> (18 - 6 * j)) & 63] : '=';
    }
  }
  return text;
}

}  // namespace setup
