#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace setup {

// The ways this build can compute the SHA-256 compression function. The fastest available
// one is chosen once per process; naming one is for tests, which must cover each of them
// whatever the CPU running them would pick.
enum class Sha256Engine {
  portable,
  sha_ni,  // x86 SHA extensions
};

bool sha256_engine_available(Sha256Engine engine);
// "portable" or "sha_ni", for logs and test names.
const char* sha256_engine_name(Sha256Engine engine);

// SHA-256 (FIPS 180-4). Feed the message in any number of pieces with update(); finish()
// returns the digest and leaves the object ready for a new message.
class Sha256 {
 public:
  static constexpr std::size_t kDigestSize = 32;
  static constexpr std::size_t kBlockSize = 64;
  using Digest = std::array<std::uint8_t, kDigestSize>;

  Sha256();
  // An engine this CPU lacks falls back to the portable one; engine() says which runs.
  explicit Sha256(Sha256Engine engine);

  Sha256Engine engine() const { return engine_; }

  void update(std::span<const std::uint8_t> data);
  Digest finish();

 private:
  using State = std::array<std::uint32_t, 8>;
  using CompressFunction = void (*)(State& state, const std::uint8_t* blocks, std::size_t count);

  void reset();

  Sha256Engine engine_;
  CompressFunction compress_;
  State state_;
  std::array<std::uint8_t, kBlockSize> buffer_;
  std::size_t buffered_;
  std::uint64_t total_bytes_;
};

Sha256::Digest sha256(std::span<const std::uint8_t> data);

// 64 lower-case hex digits, the form release manifests give digests in.
std::string to_hex(const Sha256::Digest& digest);

// The digest that to_hex writes: exactly 64 lower-case hexadecimal digits, or nothing.
std::optional<Sha256::Digest> digest_from_hex(std::string_view text);

}  // namespace setup
