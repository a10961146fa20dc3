// libFuzzer target for the strict base64 decoder and Ed25519 verification.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include "crypto/base64.h"
#include "crypto/ed25519.h"

namespace {

void require(bool condition) {
  if (!condition) {
    std::abort();
  }
}

// Whatever decodes has exactly one spelling, the input itself; encoding any bytes gives a text
// that decodes back to them.
void check_base64(std::span<const std::uint8_t> data) {
  const std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
  if (const auto decoded = setup::base64_decode(text)) {
    require(setup::base64_encode(*decoded) == text);
  }
  const auto round_trip = setup::base64_decode(setup::base64_encode(data));
  require(round_trip.has_value() && std::ranges::equal(*round_trip, data));
}

// Key, signature and message from the input. The key is judged before S, so its verdict
// survives any change of S; S with its top bits set is never accepted; and a valid signature
// (seed the corpus with real ones) stops being valid when S changes.
void check_ed25519(std::span<const std::uint8_t> data) {
  if (data.size() < 96) {
    return;
  }
  const std::span<const std::uint8_t, 32> key = data.first<32>();
  std::array<std::uint8_t, 64> signature;
  std::ranges::copy(data.subspan<32, 64>(), signature.begin());
  const std::span<const std::uint8_t> message = data.subspan(96);
  const setup::Ed25519Verdict verdict = setup::ed25519_verify(key, signature, message);

  auto high_s = signature;
  high_s[63] |= 0xe0;
  const setup::Ed25519Verdict high_verdict = setup::ed25519_verify(key, high_s, message);
  require(high_verdict != setup::Ed25519Verdict::valid);
  require((high_verdict == setup::Ed25519Verdict::invalid_public_key) ==
          (verdict == setup::Ed25519Verdict::invalid_public_key));

  // A changed S with the same R and message moves [S]B - [k]A by a nonzero multiple of B.
  // (A changed R is no such invariant: it changes k, and under a small-order key another R
  // can verify too.)
  if (verdict == setup::Ed25519Verdict::valid) {
    auto other_s = signature;
    other_s[32] ^= 1;
    require(setup::ed25519_verify(key, other_s, message) == setup::Ed25519Verdict::invalid_signature);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> input(data, size);
  check_base64(input);
  check_ed25519(input);
  return 0;
}
