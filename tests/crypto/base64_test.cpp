/*
 * Tests the base64 encoder and its strict decoder against each other and against fixed texts.
 * Accepted input must decode to the exact bytes and encode back to the same text; refused input
 * must give an empty optional. The known pairs serve twice, first as plain vectors and later as
 * the starting point for altered spellings.
 */
#include "crypto/base64.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "crypto/test_bytes.h"

namespace setup {
namespace {

using test::bytes_of;

// Both members are C strings, so a vector holding a NUL byte cannot be written here; the test over
// all 256 byte values covers that one.
struct Base64Pair {
  const char* bytes;
  const char* text;
};

// RFC 4648 section 10.
constexpr Base64Pair kRfcVectors[] = {
    {"", ""},
    {"f", "Zg=="},
    {"fo", "Zm8="},
    {"foo", "Zm9v"},
    {"foob", "Zm9vYg=="},
    {"fooba", "Zm9vYmE="},
    {"foobar", "Zm9vYmFy"},
};

TEST(Base64, RfcVectorsDecodeAndEncode) {
  for (const auto& [bytes, text] : kRfcVectors) {
    SCOPED_TRACE(text);
    EXPECT_EQ(base64_decode(text), bytes_of(bytes));
    EXPECT_EQ(base64_encode(bytes_of(bytes)), text);
  }
}

TEST(Base64, FullAlphabetAndEveryByteValue) {
  std::vector<std::uint8_t> all(256);
  for (std::size_t i = 0; i < all.size(); ++i) {
    all[i] = static_cast<std::uint8_t>(i);
  }
  const std::string text = base64_encode(all);
  // Bytes 00 01 02 give AAEC and 03 04 05 give AwQF.
  EXPECT_EQ(text.substr(0, 8), "AAECAwQF");
  EXPECT_EQ(base64_decode(text), all);

  // 0x00 0x10 0x83 ... spells the 64 characters of the alphabet in order.
  const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const auto decoded = base64_decode(alphabet);
  // Stops the test here on a refusal, as the next line dereferences the optional.
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(base64_encode(*decoded), alphabet);
}

// The text is a std::string so that one row can hold a NUL byte, built with an explicit length of
// 4.
struct Refusal {
  std::string text;
  const char* why;
};

// Unused low bits must be zero: in "Zg==" the g is 100000 and only its top two bits count, so
// "Zh==", with h as 100001, is refused rather than read as the same byte.
TEST(Base64, RefusesEverythingOutsideTheStrictForm) {
  const std::string sig86(86, 'A');  // 64 bytes without their "==" padding
  const Refusal refusals[] = {
      {"Zg", "padding missing"},
      {"Zm8", "padding missing"},
      {"Zg=", "length not a multiple of 4"},
      {"Zm9vY", "length not a multiple of 4"},
      {sig86, "86 characters for a 64-byte value"},
      {sig86 + "=", "one '=' where two are needed"},
      {"Zg===", "length not a multiple of 4"},
      {"Z===", "three padding characters"},
      {"A===", "three padding characters, no bits set"},
      {"====", "padding only"},
      {"=", "padding only"},
      {"Zg==Zg==", "padding before the end"},
      {"Zg=a", "data after padding"},
      {"Z=g=", "padding inside the quantum"},
      {"=Zm9", "padding first"},
      {"Zh==", "unused bits of a one-byte quantum set"},
      {"Zm9=", "unused bits of a two-byte quantum set"},
      {"AB==", "unused bits set (0x00 would be AA==)"},
      {"Zm 9", "space"},
      {" Zm9v", "leading space"},
      {"Zm9v ", "trailing space"},
      {"Zm9vYg\r\n", "line break"},
      {"Zm9v\nZm9v", "line break inside"},
      {"Zm9\t", "tab"},
      {"-_-_", "URL-safe alphabet"},
      {"Zm9v-g==", "URL-safe character"},
      {"Zm9*", "character outside the alphabet"},
      {std::string("Zm9\0", 4), "NUL byte"},
      {"Zm9\xc3\xa9", "non-ASCII"},
      {"\xff\xff\xff\xff", "high bytes"},
  };
  for (const auto& [text, why] : refusals) {
    SCOPED_TRACE(why);
    EXPECT_EQ(base64_decode(text), std::nullopt) << '"' << text << '"';
  }
}

// 64 bytes are 21 full groups and one byte over, hence 88 characters ending in "=="; 32 bytes are
// 10 groups and two over, hence 44.
TEST(Base64, SignatureAndKeySizes) {
  const std::vector<std::uint8_t> sig(64, 0xa5);
  const std::string text = base64_encode(sig);
  ASSERT_EQ(text.size(), 88u);
  ASSERT_TRUE(text.ends_with("=="));
  EXPECT_EQ(base64_decode(text), sig);
  EXPECT_EQ(base64_decode(text.substr(0, 86)), std::nullopt);

  const std::vector<std::uint8_t> key(32, 0x5a);
  const std::string key_text = base64_encode(key);
  ASSERT_EQ(key_text.size(), 44u);
  EXPECT_EQ(base64_decode(key_text), key);
}

TEST(Base64, RoundTripsRandomData) {
  // The fixed seed makes a failure repeatable, and sizes 0 to 199 meet all three remainders modulo
  // 3.
  std::mt19937 rng(20260101);
  for (std::size_t size = 0; size < 200; ++size) {
    std::vector<std::uint8_t> bytes(size);
    for (auto& b : bytes) {
      b = static_cast<std::uint8_t>(rng());
    }
    const std::string text = base64_encode(bytes);
    ASSERT_EQ(text.size() % 4, 0u);
    ASSERT_EQ(base64_decode(text), bytes) << text;
  }
}

// Every byte string has exactly one accepted spelling: any other character in the last data
// position either decodes to other bytes or is refused.
TEST(Base64, NoSecondSpelling) {
  constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (const auto& [bytes, text] : kRfcVectors) {
    const std::string original = text;
    // An empty text has no data character to change, and the search below would return npos.
    if (original.empty()) {
      continue;
    }
    const std::size_t last = original.find_last_not_of('=');
    for (const char c : kAlphabet) {
      if (c == original[last]) {
        continue;
      }
      std::string other = original;
      other[last] = c;
      const auto decoded = base64_decode(other);
      // For "Zg==", A, Q and w in place of g decode to d, e and g, and the other 60 characters
      // leave unused bits set and must be refused. In "Zm9v" no bits are unused, so a replacement
      // passes by giving other bytes.
      EXPECT_TRUE(!decoded || *decoded != bytes_of(bytes)) << other;
    }
  }
}

}  // namespace
}  // namespace setup
