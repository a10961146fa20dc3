#include "common/utf.h"

#include <gtest/gtest.h>

namespace setup {
namespace {

TEST(UtfTest, StrictConversionsRoundTripValidText) {
  const std::string text = "a\xC3\xA7\xE2\x82\xAC\xF0\x9F\x98\x80";  // a ç € 😀
  const auto wide = utf8_to_utf16(text);
  ASSERT_TRUE(wide);
  EXPECT_EQ(*wide, u"a\u00E7\u20AC\U0001F600");
  EXPECT_EQ(utf16_to_utf8(*wide), text);
}

// Where each U+FFFD goes and how much of the input it stands for.
TEST(UtfTest, LossyUtf8ReplacesEachMalformedSequenceOnce) {
  const struct {
    std::string in;
    std::u16string out;
  } cases[] = {
      {"\x80", u"\uFFFD"},              // a lone continuation byte
      {"\xFF\xFE", u"\uFFFD\uFFFD"},    // bytes that never start a sequence
      {"\xC0\xAF", u"\uFFFD"},          // overlong, consumed whole
      {"\xE0\x80\xAF", u"\uFFFD"},      // overlong
      {"\xED\xA0\x80", u"\uFFFD"},      // an encoded surrogate
      {"\xF4\x90\x80\x80", u"\uFFFD"},  // beyond U+10FFFF
      {"\xE2\x82", u"\uFFFD"},          // cut short at the end
      {"\xE2\x82"
       "A",
       u"\uFFFD"
       "A"},  // cut short by an ASCII byte, kept
      {"\xE2"
       "A\x82",
       u"\uFFFD"
       "A\uFFFD"},  // the breaking byte starts anew
      {"a\xF0\x9F\x98"
       "b",
       u"a\uFFFD"
       "b"},                                          // three of four bytes
      {"\xF0\x9F\x98\x80\x80", u"\U0001F600\uFFFD"},  // a valid sequence, then a stray
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(utf8_to_utf16(c.in)) << testing::PrintToString(c.in);
    EXPECT_EQ(utf8_to_utf16_lossy(c.in), c.out) << testing::PrintToString(c.in);
    // next_code_point walks the same sequences.
    std::string walked;
    for (std::size_t pos = 0; pos < c.in.size();) append_utf8(walked, next_code_point(c.in, pos));
    EXPECT_EQ(walked, utf16_to_utf8(c.out)) << testing::PrintToString(c.in);
  }
}

TEST(UtfTest, LossyUtf16ReplacesEachUnpairedSurrogate) {
  const struct {
    std::u16string in;
    std::string out;
  } cases[] = {
      {u"a\xD800"
       u"b",
       "a\xEF\xBF\xBD"
       "b"},
      {u"\xDC00", "\xEF\xBF\xBD"},
      {u"\xDC00\xD800", "\xEF\xBF\xBD\xEF\xBF\xBD"},            // low before high
      {u"\xD800\xD83D\xDE00", "\xEF\xBF\xBD\xF0\x9F\x98\x80"},  // high, then a pair
      {u"x\xD83D", "x\xEF\xBF\xBD"},                            // high at the end
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(utf16_to_utf8(c.in));
    EXPECT_EQ(utf16_to_utf8_lossy(c.in), c.out);
  }
}

}  // namespace
}  // namespace setup
