#include "crypto/sha256.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crypto/test_bytes.h"

namespace setup {

inline void PrintTo(Sha256Engine engine, std::ostream* out) { *out << sha256_engine_name(engine); }

namespace {

using test::bytes_of;

// Every check runs once per engine, so the portable code stays covered on CPUs that would
// never pick it, and the SHA extensions are covered wherever the CPU has them.
class Sha256Engines : public testing::TestWithParam<Sha256Engine> {
 protected:
  void SetUp() override {
    if (!sha256_engine_available(GetParam())) {
      GTEST_SKIP() << "this CPU lacks the x86 SHA extensions; only the portable engine is tested here";
    }
  }

  Sha256 make_hash() const {
    Sha256 hash(GetParam());
    EXPECT_EQ(hash.engine(), GetParam());
    return hash;
  }

  Sha256::Digest digest_of(std::span<const std::uint8_t> message) const {
    Sha256 hash = make_hash();
    hash.update(message);
    return hash.finish();
  }
};

INSTANTIATE_TEST_SUITE_P(, Sha256Engines, testing::Values(Sha256Engine::portable, Sha256Engine::sha_ni),
                         testing::PrintToStringParamName());

struct DigestCase {
  std::string message;
  const char* digest;
};

// FIPS 180-4 examples (NIST CSRC), including the one-block and two-block messages, and the
// long-message vector.
const DigestCase kNistVectors[] = {
    {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmn"
     "opqrstnopqrstu",
     "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
    {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
};

TEST_P(Sha256Engines, NistVectors) {
  for (const auto& [message, digest] : kNistVectors) {
    SCOPED_TRACE(message.substr(0, 16));
    EXPECT_EQ(to_hex(digest_of(bytes_of(message))), digest);
  }
}

std::vector<std::uint8_t> pattern(std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) {
    bytes[i] = static_cast<std::uint8_t>(i % 251);
  }
  return bytes;
}

// Lengths where the padding and the 64-bit length just fit in the last block (55), spill
// into one more (56), or meet a block boundary, once and twice over; digests from Python's
// hashlib.
TEST_P(Sha256Engines, PaddingAtBlockBoundaries) {
  const std::pair<std::size_t, const char*> cases[] = {
      {55, "463eb28e72f82e0a96c0a4cc53690c571281131f672aa229e0d45ae59b598b59"},
      {56, "da2ae4d6b36748f2a318f23e7ab1dfdf45acdc9d049bd80e59de82a60895f562"},
      {63, "29af2686fd53374a36b0846694cc342177e428d1647515f078784d69cdb9e488"},
      {64, "fdeab9acf3710362bd2658cdc9a29e8f9c757fcf9811603a8c447cd1d9151108"},
      {65, "4bfd2c8b6f1eec7a2afeb48b934ee4b2694182027e6d0fc075074f2fabb31781"},
      {119, "da18797ed7c3a777f0847f429724a2d8cd5138e6ed2895c3fa1a6d39d18f7ec6"},
      {120, "f52b23db1fbb6ded89ef42a23ce0c8922c45f25c50b568a93bf1c075420bbb7c"},
      {127, "92ca0fa6651ee2f97b884b7246a562fa71250fedefe5ebf270d31c546bfea976"},
      {128, "471fb943aa23c511f6f72f8d1652d9c880cfa392ad80503120547703e56a2be5"},
      {129, "5099c6a56203f9687f7d33f4bfdf576d31dc91f6b695ecea38b2770c87631135"},
  };
  for (const auto& [size, digest] : cases) {
    SCOPED_TRACE(size);
    EXPECT_EQ(to_hex(digest_of(pattern(size))), digest);
  }
}

// Any split of the input gives the one-shot digest: empty pieces, pieces that end exactly on
// a block boundary, and pieces that first fill a partial block and then carry whole blocks
// at an odd address.
TEST_P(Sha256Engines, StreamingMatchesOneShot) {
  const std::vector<std::uint8_t> message = pattern(300);
  const Sha256::Digest expected = digest_of(message);
  const std::span<const std::uint8_t> all(message);
  for (std::size_t first = 0; first <= message.size(); ++first) {
    for (const std::size_t second :
         {std::size_t{0}, std::size_t{1}, std::size_t{17}, std::size_t{64}, std::size_t{200}}) {
      const std::size_t second_size = std::min(second, message.size() - first);
      Sha256 hash = make_hash();
      hash.update(all.first(first));
      hash.update({});
      hash.update(all.subspan(first, second_size));
      hash.update(all.subspan(first + second_size));
      ASSERT_EQ(hash.finish(), expected) << first << "+" << second_size;
    }
  }

  Sha256 bytewise = make_hash();
  for (const std::uint8_t b : message) {
    bytewise.update(std::span(&b, 1));
  }
  EXPECT_EQ(bytewise.finish(), expected);
}

TEST_P(Sha256Engines, FinishStartsANewMessage) {
  Sha256 hash = make_hash();
  hash.update(bytes_of("some earlier message that spans more than one block of sixty-four bytes"));
  (void)hash.finish();
  hash.update(bytes_of("abc"));
  EXPECT_EQ(to_hex(hash.finish()), kNistVectors[1].digest);
  EXPECT_EQ(to_hex(hash.finish()), kNistVectors[0].digest);
}

// Past 512 MiB the length in bits no longer fits in 32 bits: the high word of the length
// field must carry it. Fed in 1 MiB reads, as the installer feeds downloaded files. The
// length field is written the same way for every engine, so the fastest one does here.
TEST(Sha256, LengthAbove32Bits) {
  const std::vector<std::uint8_t> zeros(1 << 20);
  Sha256 hash;
  for (int i = 0; i < 512; ++i) {
    hash.update(zeros);
  }
  hash.update(bytes_of("xyz"));
  EXPECT_EQ(to_hex(hash.finish()), "5cea8aa805d7678aa22c67c71264f4d335833377d9d92ca3c5e9c915fe748ccf");
}

TEST(Sha256, DefaultEngineIsTheFastestAvailable) {
  const Sha256Engine expected =
      sha256_engine_available(Sha256Engine::sha_ni) ? Sha256Engine::sha_ni : Sha256Engine::portable;
  EXPECT_EQ(Sha256().engine(), expected);
  EXPECT_EQ(Sha256(Sha256Engine::sha_ni).engine(), expected);
  EXPECT_EQ(to_hex(sha256(bytes_of("abc"))), kNistVectors[1].digest);
}

TEST(Sha256, DigestTextReadsOnlyWhatToHexWrites) {
  const Sha256::Digest digest = sha256(std::span<const std::uint8_t>());
  EXPECT_EQ(digest_from_hex(to_hex(digest)), digest);
  const std::string text = to_hex(digest);
  for (const std::string& refused :
       {text.substr(1), text + "0", "E" + text.substr(1), "g" + text.substr(1), " " + text.substr(1), std::string()}) {
    EXPECT_FALSE(digest_from_hex(refused)) << refused;
  }
}

}  // namespace
}  // namespace setup
