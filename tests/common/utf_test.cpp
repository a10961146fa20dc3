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

TEST(UtfTest, InvalidInputIsRefusedStrictlyAndReplacedLossily) {
  const std::string bad_utf8[] = {"\x80", "\xC0\xAF", "\xE0\x80\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xE2\x82"};
  for (const std::string& bytes : bad_utf8) {
    EXPECT_FALSE(utf8_to_utf16(bytes)) << testing::PrintToString(bytes);
    EXPECT_NE(utf8_to_utf16_lossy(bytes).find(u'\uFFFD'), std::u16string::npos);
  }
  const std::u16string lone_high =
      u"a\xD800"
      u"b";
  const std::u16string lone_low = u"\xDC00";
  EXPECT_FALSE(utf16_to_utf8(lone_high));
  EXPECT_FALSE(utf16_to_utf8(lone_low));
  EXPECT_EQ(utf16_to_utf8_lossy(lone_high),
            "a\xEF\xBF\xBD"
            "b");
}

}  // namespace
}  // namespace setup
