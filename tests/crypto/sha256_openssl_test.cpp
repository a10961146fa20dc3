#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <random>
#include <vector>

#include "crypto/sha256.h"
#include "crypto/test_bytes.h"

namespace setup {

inline void PrintTo(Sha256Engine engine, std::ostream* out) { *out << sha256_engine_name(engine); }

namespace {

Sha256::Digest openssl_sha256(std::span<const std::uint8_t> data) {
  Sha256::Digest digest;
  SHA256(data.data(), data.size(), digest.data());
  return digest;
}

using test::random_bytes;

// Pieces mostly smaller than a block, now and then large enough to carry many whole blocks
// past a partly filled buffer.
std::size_t random_piece(std::mt19937_64& rng, std::size_t left) {
  const std::size_t limit = rng() % 8 == 0 ? 300000 : 150;
  return std::min<std::size_t>(left, rng() % limit);
}

class Sha256Differential : public testing::TestWithParam<Sha256Engine> {};

INSTANTIATE_TEST_SUITE_P(, Sha256Differential, testing::Values(Sha256Engine::portable, Sha256Engine::sha_ni),
                         testing::PrintToStringParamName());

// Every length up to five blocks, then random lengths up to 1 MiB, each hashed whole and in
// random pieces.
TEST_P(Sha256Differential, AgreesWithOpenSslOverLengthsAndSplits) {
  if (!sha256_engine_available(GetParam())) {
    GTEST_SKIP() << "this CPU lacks the x86 SHA extensions; only the portable engine is compared here";
  }
  std::mt19937_64 rng(0x5eed5a256);
  std::vector<std::size_t> lengths;
  for (std::size_t size = 0; size <= 5 * Sha256::kBlockSize + 1; ++size) {
    lengths.push_back(size);
  }
  for (int i = 0; i < 40; ++i) {
    lengths.push_back(rng() % ((1 << 20) + 1));
  }
  lengths.push_back(1 << 20);

  for (const std::size_t size : lengths) {
    const std::vector<std::uint8_t> message = random_bytes(rng, size);
    const Sha256::Digest expected = openssl_sha256(message);

    Sha256 whole(GetParam());
    ASSERT_EQ(whole.engine(), GetParam());
    whole.update(message);
    ASSERT_EQ(whole.finish(), expected) << size;

    for (int split = 0; split < 3; ++split) {
      Sha256 hash(GetParam());
      std::span<const std::uint8_t> rest(message);
      while (!rest.empty()) {
        const std::size_t piece = random_piece(rng, rest.size());
        hash.update(rest.first(piece));
        rest = rest.subspan(piece);
      }
      ASSERT_EQ(hash.finish(), expected) << size << " split " << split;
    }
  }
}

}  // namespace
}  // namespace setup
