#pragma once

#include <cstdint>
#include <span>

namespace setup {

enum class Ed25519Verdict {
  valid,
  // The public key is not the standard encoding of a curve point.
  invalid_public_key,
  // S is not below the group order, or the signature does not match key and message.
  invalid_signature,
};

// Ed25519 verification (RFC 8032 section 5.1.7) with the cofactorless equation
// encode([S]B - [k]A) == R, checked in this order: the public key must decode canonically
// (y below p, x existing, no "negative zero"), S must be below the group order, and then
// the recomputed R must equal the signature's R byte for byte, so an R in a non-standard
// encoding never verifies. Not constant-time: it only handles public data.
Ed25519Verdict ed25519_verify(std::span<const std::uint8_t, 32> public_key, std::span<const std::uint8_t, 64> signature,
                              std::span<const std::uint8_t> message);

}  // namespace setup
