/*
 * Checks SHA-512 against fixed digests and then against itself. The known vectors and the padding
 * cases pin the one-shot function to outside results. The streaming test then takes a one-shot
 * digest as its reference and demands the same from update calls split in many ways. The last test
 * reuses one hash object to show that finish leaves it ready for a new message.
 */
#include "crypto/sha512.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crypto/test_bytes.h"

namespace setup {
namespace {

using test::bytes_of;
using test::to_hex;

// The message is a std::string so that a table entry can be built at start-up, as the
// million-letter one is. The digest must be lower-case hex, because it is compared as text with
// what to_hex writes.
struct DigestCase {
  std::string message;
  const char* digest;
};

// FIPS 180-4 examples (NIST CSRC) and the long-message vector.
const DigestCase kNistVectors[] = {
    {"",
     "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce47d0d13c5d85f2b0ff8318d2877eec2f"
     "63b931bd47417a81a538327af927da3e"},
    {"abc",
     "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd"
     "454d4423643ce80e2a9ac94fa54ca49f"},
    {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "204a8fc6dda82f0a0ced7beb8e08a41657c16ef468b228a8279be331a703c33596fd15c13b1b07f9aa1d3bea57789ca0"
     "31ad85c7a71dd70354ec631238ca3445"},
    {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmn"
     "opqrstnopqrstu",
     "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018501d289e4900f7e4331b99dec4b5433a"
     "c7d329eeb6dd26545e96e55b874be909"},
    {std::string(1000000, 'a'),
     "e718483d0ce769644e2e42c7bc15b4638e1f98b13b2044285632a803afa973ebde0ff244877ea60a4cb0432ce577c31b"
     "eb009c5c2c49aa2e4eadb217ad8cc09b"},
};

TEST(Sha512, NistVectors) {
  for (const auto& [message, digest] : kNistVectors) {
    // Cut to 16 characters so that a failure does not print a million letters.
    SCOPED_TRACE(message.substr(0, 16));
    EXPECT_EQ(to_hex(sha512(bytes_of(message))), digest);
  }
}

// Bytes count from 0 to 250 and start again, so byte 250 is 250 and byte 251 is 0. The period of
// 251 does not divide the 128-byte block: the second block starts with 128 and the third with 5,
// so swapped or repeated blocks would change the input to the hash.
std::vector<std::uint8_t> pattern(std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) {
    bytes[i] = static_cast<std::uint8_t>(i % 251);
  }
  return bytes;
}

// Lengths where the padding and the 128-bit length just fit in the last block, or spill into
// one more (111/112 bytes, and one block later); digests from Python's hashlib.
TEST(Sha512, PaddingAtBlockBoundaries) {
  // Padding takes one marker byte and 16 length bytes: 111 + 17 = 128 fills one block exactly,
  // while 112 + 17 = 129 needs a second. One block later the same edge lies at 239 and 240.
  const std::pair<std::size_t, const char*> cases[] = {
      {111,
       "a1a111449b198d9b1f538bad7f3fc1022b3a5b1a5e90a0bc860de8512746cbc31599e6c834de3a3235327af0b51ff57bf7acf1974a73014"
       "d9c3953812edc7c8d"},
      {112,
       "c5fbd731d19d2ae1180f001be72c2c1aaba1d7b094b3748880e24593b8e117a750e11c1bd867cc2f96dace8c8b74abd2d5c4f236be444e7"
       "7d30d1916174070b9"},
      {127,
       "eab89674feaa34e27aebeeff3c0a4d70070bb872d5e9f186cf1dbbdee517b6e35724d629ff025a5b07185e911ada7e3c8acf830aa0e4f71"
       "777bd2d44f504f7f0"},
      {128,
       "1dffd5e3adb71d45d2245939665521ae001a317a03720a45732ba1900ca3b8351fc5c9b4ca513eba6f80bc7b1d1fdad4abd13491cb824d6"
       "1b08d8c0e1561b3f7"},
      {129,
       "1d9da57fbbdab09afb3506ab2d223d06109d65c1c8ad197f50138f714bc4c3f2fe5787922639c680acad1c651f955990425954ce2cba0c5"
       "cc83f2667d878eb0f"},
      {239,
       "cb4c7fd522756d5781ad3a4f590a1d862906b960e7720136cb3fb36b563caa1ea5689134291fa79c80ccc2b4092b41df32ebdcb36dbe79d"
       "b483440228c1622a8"},
      {240,
       "6c48466c9f6c07e4ab762c696b7eeb35cfe236fca73683e5fab873ac3489b4d2eb3d7afcce7e8165dbbf37aded3b5b0c889c0b7e0f1790a"
       "8330d8677429d91a5"},
      {255,
       "e9746a5516961da1fdc8e6c59350cd147b7d80c120cc7ed621399faeb2462c28f34217a13009a8e6a721f538356db9a9b64d9a5412e0fd0"
       "7d24cac1315d95548"},
      {256,
       "7ff1cd1e9773a4b7ba1f40e642db0d879bd5f6cc151a7d3401a0bc7778b8270c108b530fb195f2383f4cec8cf05778e6af4db5681167337"
       "1674cec1524488f83"},
      {257,
       "9fc68cce815c180c9188fad684397a7e9b423b3dadc3a6d3db74538eaec0c63393df5c79983dd62d137bdde627d9b80afa5fa26a976ed9c"
       "dca348c2257d9102b"},
  };
  for (const auto& [size, digest] : cases) {
    SCOPED_TRACE(size);
    EXPECT_EQ(to_hex(sha512(pattern(size))), digest);
  }
}

// Any split of the input gives the one-shot digest, including empty pieces and pieces that
// end exactly on a block boundary.
TEST(Sha512, StreamingMatchesOneShot) {
  const std::vector<std::uint8_t> message = pattern(300);
  const Sha512::Digest expected = sha512(message);
  const std::span<const std::uint8_t> all(message);
  for (std::size_t first = 0; first <= message.size(); ++first) {
    for (const std::size_t second : {std::size_t{0}, std::size_t{1}, std::size_t{17}, std::size_t{128}}) {
      // Clamped to what is left: with first = 290 and second = 17 it is 10, and the third piece is
      // then empty.
      const std::size_t second_size = std::min(second, message.size() - first);
      Sha512 hash;
      hash.update(all.first(first));
      // An empty update between two pieces must leave a partly filled block as it was.
      hash.update({});
      hash.update(all.subspan(first, second_size));
      hash.update(all.subspan(first + second_size));
      ASSERT_EQ(hash.finish(), expected) << first << "+" << second_size;
    }
  }

  Sha512 bytewise;
  for (const std::uint8_t b : message) {
    // The span covers the loop's own copy of the byte, so update has to take it in before
    // returning.
    bytewise.update(std::span(&b, 1));
  }
  EXPECT_EQ(bytewise.finish(), expected);
}

TEST(Sha512, FinishStartsANewMessage) {
  Sha512 hash;
  hash.update(bytes_of("some earlier message"));
  (void)hash.finish();
  hash.update(bytes_of("abc"));
  // Vectors 1 and 0 are "abc" and the empty message, so the table's order matters here. The second
  // finish has no update before it and must give the empty message's digest, not repeat the last
  // one.
  EXPECT_EQ(to_hex(hash.finish()), kNistVectors[1].digest);
  EXPECT_EQ(to_hex(hash.finish()), kNistVectors[0].digest);
}

}  // namespace
}  // namespace setup
