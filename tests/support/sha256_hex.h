#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "crypto/sha256.h"

namespace setup::test {

// The SHA-256 of some bytes in lower-case hexadecimal, as manifests and file lists write it.
inline std::string sha256_hex(std::string_view bytes) {
  return to_hex(sha256({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}));
}

}  // namespace setup::test
