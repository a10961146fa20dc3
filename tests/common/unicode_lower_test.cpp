#include "common/unicode_lower.h"

#include <gtest/gtest.h>

namespace setup {
namespace {

TEST(UnicodeLowerTest, FullLowerCasing) {
  struct Row {
    const char* input;
    const char* lower;
  };
  const Row rows[] = {
      {"C:\\GAMES\\Orvane", "c:\\games\\orvane"},
      {"", ""},
      {"\xC3\x84RGER", "\xC3\xA4rger"},                          // Ä -> ä
      {"\xC4\xB0STANBUL", "i\xCC\x87stanbul"},                   // İ -> i + combining dot (two code points)
      {"I", "i"},                                                // no locale-specific dotless i
      {"\xD0\x9F\xD0\xA0\xD0\x98", "\xD0\xBF\xD1\x80\xD0\xB8"},  // Cyrillic ПРИ
      {"\xE1\xBA\x9E", "\xC3\x9F"},                              // capital sharp s -> ß
      {"\xF0\x90\x90\x80", "\xF0\x90\x90\xA8"},                  // Deseret, outside the BMP
      {"\xE2\x84\xAA", "k"},                                     // Kelvin sign
      {"\xFF", "\xEF\xBF\xBD"},                                  // malformed UTF-8 -> U+FFFD
  };
  for (const Row& row : rows) EXPECT_EQ(to_lower_full(row.input), row.lower) << row.input;
}

TEST(UnicodeLowerTest, CapitalSigmaTakesItsFinalFormOnlyAtTheEndOfAWord) {
  const std::string sigma = "\xCE\xA3";                                                                   // Σ
  const std::string small = "\xCF\x83";                                                                   // σ
  const std::string final_form = "\xCF\x82";                                                              // ς
  EXPECT_EQ(to_lower_full("\xCE\x9F\xCE\x94\xCE\x9F" + sigma), "\xCE\xBF\xCE\xB4\xCE\xBF" + final_form);  // ΟΔΟΣ
  EXPECT_EQ(to_lower_full(sigma), small);              // alone: not preceded by a letter
  EXPECT_EQ(to_lower_full(sigma + "A"), small + "a");  // word-initial
  EXPECT_EQ(to_lower_full("A" + sigma + "A"), "a" + small + "a");
  EXPECT_EQ(to_lower_full("A" + sigma + "\\x"), "a" + final_form + "\\x");
  EXPECT_EQ(to_lower_full("A'" + sigma), "a'" + final_form);  // apostrophe is case-ignorable
}

}  // namespace
}  // namespace setup
