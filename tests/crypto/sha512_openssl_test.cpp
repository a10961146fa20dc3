/*
 * Compares the project's SHA-512 with OpenSSL's on pseudo-random messages. Each message is hashed
 * once in a single call and four times through update in random pieces, and all five digests must
 * equal OpenSSL's. The generator has a fixed seed and supplies both message bytes and piece sizes,
 * so a failing run can be repeated.
 */
#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <random>
#include <vector>

#include "crypto/sha512.h"
#include "crypto/test_bytes.h"

namespace setup {
namespace {

Sha512::Digest openssl_sha512(std::span<const std::uint8_t> data) {
  Sha512::Digest digest;
  SHA512(data.data(), data.size(), digest.data());
  return digest;
}

using test::random_bytes;

// Every length up to five blocks (which includes 111, 112, 127, 128, 129 and their
// counterparts one block later), a few long ones, each hashed in random pieces.
TEST(Sha512Differential, AgreesWithOpenSslOverLengthsAndSplits) {
  std::mt19937_64 rng(0x5eed5a512);
  std::vector<std::size_t> lengths;
  for (std::size_t size = 0; size <= 5 * Sha512::kBlockSize + 1; ++size) {
    lengths.push_back(size);
  }
  for (const std::size_t size : {4095, 4096, 4097, 65535, 65536, 65537, 1 << 20}) {
    lengths.push_back(size);
  }

  std::size_t compared = 0;
  for (const std::size_t size : lengths) {
    const std::vector<std::uint8_t> message = random_bytes(rng, size);
    const Sha512::Digest expected = openssl_sha512(message);
    ASSERT_EQ(sha512(message), expected) << size;

    for (int split = 0; split < 4; ++split) {
      Sha512 hash;
      std::span<const std::uint8_t> rest(message);
      while (!rest.empty()) {
        // The draw is 0 to 299, so some updates are empty; these leave rest unchanged and the loop
        // draws again.
        const std::size_t piece = std::min<std::size_t>(rest.size(), rng() % 300);
        hash.update(rest.first(piece));
        rest = rest.subspan(piece);
      }
      ASSERT_EQ(hash.finish(), expected) << size;
    }
    // One whole digest plus four split ones; 649 lengths give 3245.
    compared += 5;
  }
  std::cout << "SHA-512: " << compared << " digests agree with OpenSSL\n";
}

}  // namespace
}  // namespace setup
