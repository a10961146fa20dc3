/*
 * Tests the version grammar and the order between versions. The first table maps text to a parsed
 * version or to a refusal; the second parses two texts and compares them in both directions.
 * Ordering works only on parsed versions, so its rows must stay within the grammar the first table
 * sets.
 */
#include "pipeline/version.h"

#include <gtest/gtest.h>

#include <compare>
#include <optional>
#include <string>
#include <vector>

namespace setup {

// Kept outside the unnamed namespace so that gtest's argument-dependent lookup finds it.
void PrintTo(const ReleaseVersion& v, std::ostream* out) {
  *out << v.major << '.' << v.minor << '.' << v.patch;
  if (v.pre_release) *out << '-' << *v.pre_release;
}

namespace {

struct GrammarCase {
  std::string text;
  std::optional<ReleaseVersion> expected;
};

// Leaving out the last argument means no pre-release part at all, which is different from an empty
// one; the grammar has no form for an empty one, as 1.2.3- is refused.
ReleaseVersion v(std::uint32_t major, std::uint32_t minor, std::uint32_t patch,
                 std::optional<std::string> pre = std::nullopt) {
  return {major, minor, patch, std::move(pre)};
}

TEST(VersionTest, Grammar) {
  // The prefix is 6 bytes, so 58 more reach the longest text accepted; one further letter makes 65
  // and is refused.
  const std::string longest = "1.2.3-" + std::string(58, 'a');  // 64 bytes
  // Each number has at most six digits and no leading zero, though 0 itself is fine. The
  // pre-release part is looser about zeros, so 01 passes there, but it takes only ASCII letters
  // and digits in non-empty pieces between dots. The case with \0 passes its length explicitly,
  // since the string would otherwise end before that byte.
  const std::vector<GrammarCase> cases = {
      {"1.2.3", v(1, 2, 3)},
      {"0.0.0", v(0, 0, 0)},
      {"999999.0.1", v(999999, 0, 1)},
      {"0.999999.999999", v(0, 999999, 999999)},
      {"1000000.0.0", std::nullopt},
      {"0.0.1000000", std::nullopt},
      {"01.2.3", std::nullopt},
      {"1.02.3", std::nullopt},
      {"1.2.00", std::nullopt},
      {"1.2", std::nullopt},
      {"1.2.3.4", std::nullopt},
      {"1.2.3.", std::nullopt},
      {"1..3", std::nullopt},
      {".1.2.3", std::nullopt},
      {"1.2.3-beta.2", v(1, 2, 3, "beta.2")},
      {"1.2.3-RC1.0.01", v(1, 2, 3, "RC1.0.01")},
      {"1.2.3-rc-1", std::nullopt},
      {"1.2.3-", std::nullopt},
      {"1.2.3-beta..2", std::nullopt},
      {"1.2.3-.beta", std::nullopt},
      {"1.2.3-beta.", std::nullopt},
      {"1.2.3-beta_2", std::nullopt},
      {"1.2-3.4", std::nullopt},
      {"1.2.3+build5", std::nullopt},
      {"1.2.3-beta+5", std::nullopt},
      {"+1.2.3", std::nullopt},
      {"v1.2.3", std::nullopt},
      {"-1.2.3", std::nullopt},
      {" 1.2.3", std::nullopt},
      {"1.2.3 ", std::nullopt},
      {"1.2.3\n", std::nullopt},
      {std::string("1.2.3\0", 6), std::nullopt},
      {"1.2.\xD9\xA3", std::nullopt},  // ARABIC-INDIC DIGIT THREE
      {"1.2.3-\xC3\xA9", std::nullopt},
      {"", std::nullopt},
      {longest, v(1, 2, 3, std::string(58, 'a'))},
      {longest + "a", std::nullopt},  // 65 bytes
  };
  for (const GrammarCase& c : cases) {
    SCOPED_TRACE("\"" + c.text + "\"");
    EXPECT_EQ(parse_version(c.text), c.expected);
  }
}

struct OrderCase {
  std::string installed;
  std::string offered;
  std::strong_ordering installed_vs_offered;
};

TEST(VersionTest, Ordering) {
  using std::strong_ordering;
  // The pre-release part counts only when all three numbers are equal: 2.0.0-alpha is above
  // 1.999999.999999, yet 2.1.0-rc.1 is below 2.1.0. Because that part is compared byte by byte,
  // rc.9 is above rc.10: the first difference is 9 against 1.
  const std::vector<OrderCase> cases = {
      // A downgrade is exactly "installed is greater than offered".
      {"2.1.0", "2.0.9", strong_ordering::greater},
      {"2.0.9", "2.1.0", strong_ordering::less},
      {"2.1.0", "2.1.0", strong_ordering::equal},
      {"2.1.0", "2.1.0-rc.1", strong_ordering::greater},
      {"2.1.0-rc.1", "2.1.0", strong_ordering::less},
      {"2.1.0-rc.9", "2.1.0-rc.10", strong_ordering::greater},
      {"2.1.0-beta", "2.1.0-alpha", strong_ordering::greater},
      // Numbers compare as numbers, each field in turn.
      {"10.0.0", "9.999999.999999", strong_ordering::greater},
      {"1.10.0", "1.9.0", strong_ordering::greater},
      {"1.0.10", "1.0.9", strong_ordering::greater},
      {"2.0.0-alpha", "1.999999.999999", strong_ordering::greater},
      // Pre-release texts are plain bytes: prefix first, digits as text,
      // capitals before small letters.
      {"1.0.0-rc", "1.0.0-rc.1", strong_ordering::less},
      {"1.0.0-rc.1", "1.0.0-rc.1", strong_ordering::equal},
      {"1.0.0-2", "1.0.0-10", strong_ordering::greater},
      {"1.0.0-Beta", "1.0.0-alpha", strong_ordering::less},
  };
  for (const OrderCase& c : cases) {
    SCOPED_TRACE(c.installed + " vs " + c.offered);
    std::optional<ReleaseVersion> installed = parse_version(c.installed);
    std::optional<ReleaseVersion> offered = parse_version(c.offered);
    // Stops the test when a row does not parse, before either value is dereferenced.
    ASSERT_TRUE(installed && offered);
    EXPECT_EQ(compare_versions(*installed, *offered), c.installed_vs_offered);
    // Comparing 0 with an ordering reverses it, so less becomes greater and equal stays equal.
    // This checks that swapping the versions gives the opposite answer.
    EXPECT_EQ(compare_versions(*offered, *installed), 0 <=> c.installed_vs_offered);
  }
  // An installed text that does not parse never blocks an install; the guard
  // relies on it being refused here.
  EXPECT_EQ(parse_version("garbage"), std::nullopt);
}

}  // namespace
}  // namespace setup
