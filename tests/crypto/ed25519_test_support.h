#pragma once

#include <array>
#include <cstdint>
#include <ostream>
#include <span>
#include <stdexcept>
#include <vector>

#include "crypto/ed25519.h"

namespace setup {

inline std::ostream& operator<<(std::ostream& out, Ed25519Verdict verdict) {
  switch (verdict) {
    case Ed25519Verdict::valid:
      return out << "valid";
    case Ed25519Verdict::invalid_public_key:
      return out << "invalid_public_key";
    case Ed25519Verdict::invalid_signature:
      return out << "invalid_signature";
  }
  return out << "Ed25519Verdict(" << static_cast<int>(verdict) << ")";
}

namespace test {

inline Ed25519Verdict verify(std::span<const std::uint8_t> public_key, std::span<const std::uint8_t> signature,
                             std::span<const std::uint8_t> message) {
  if (public_key.size() != 32 || signature.size() != 64) {
    throw std::invalid_argument("public key or signature of the wrong size");
  }
  return ed25519_verify(public_key.first<32>(), signature.first<64>(), message);
}

// The eight points of order dividing 8, in their standard encodings (derived by
// ed25519_edge_cases.py).
inline constexpr const char* kSmallOrderPoints[] = {
    "0100000000000000000000000000000000000000000000000000000000000000",  // identity
    "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",  // (0, -1), order 2
    "0000000000000000000000000000000000000000000000000000000000000000",  // order 4
    "0000000000000000000000000000000000000000000000000000000000000080",  // order 4
    "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a",  // order 8
    "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac03fa",  // order 8
    "26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc05",  // order 8
    "26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc85",  // order 8
};

// y = p + offset for offset 0..18 (every 255-bit y that is not below p = 2^255 - 19), with
// the sign bit as given. None of them is a standard encoding.
inline std::array<std::uint8_t, 32> y_at_or_above_p(int offset, bool sign) {
  std::array<std::uint8_t, 32> bytes;
  bytes.fill(0xff);
  bytes[0] = static_cast<std::uint8_t>(0xed + offset);
  bytes[31] = sign ? 0xff : 0x7f;
  return bytes;
}

// L = 2^252 + 27742317777372353535851937790883648493, little-endian.
inline constexpr std::array<std::uint8_t, 32> kGroupOrder = {
    0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7, 0xa2, 0xde, 0xf9, 0xde, 0x14,
    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0x10,
};

// S + L in the signature's S half; S < L < 2^253, so the sum still fits.
inline void add_group_order_to_s(std::span<std::uint8_t, 64> signature) {
  unsigned carry = 0;
  for (std::size_t i = 0; i < 32; ++i) {
    const unsigned sum = signature[32 + i] + kGroupOrder[i] + carry;
    signature[32 + i] = static_cast<std::uint8_t>(sum);
    carry = sum >> 8;
  }
}

}  // namespace test
}  // namespace setup
