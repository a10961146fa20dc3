#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace setup {

// SHA-512 (FIPS 180-4). Feed the message in any number of pieces with update(); finish()
// returns the digest and leaves the object ready for a new message.
class Sha512 {
 public:
  static constexpr std::size_t kDigestSize = 64;
  static constexpr std::size_t kBlockSize = 128;
  using Digest = std::array<std::uint8_t, kDigestSize>;

  Sha512();

  void update(std::span<const std::uint8_t> data);
  Digest finish();

 private:
  void reset();
  void compress(std::span<const std::uint8_t, kBlockSize> block);

  std::array<std::uint64_t, 8> state_;
  std::array<std::uint8_t, kBlockSize> buffer_;
  std::size_t buffered_;
  std::uint64_t total_bytes_;
};

Sha512::Digest sha512(std::span<const std::uint8_t> data);

}  // namespace setup
