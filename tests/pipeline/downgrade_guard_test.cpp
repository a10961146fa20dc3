/*
 * Drives check_downgrade with pairs of registered and offered version texts and expects a refusal
 * where the registered one ranks higher. A registered version that is missing or cannot be read
 * refuses nothing. A refusal must carry both texts, the registered one first.
 */
#include "pipeline/downgrade_guard.h"

#include <gtest/gtest.h>

namespace setup {
namespace {

TEST(CheckDowngradeTest, RegisteredVersionAgainstOffered) {
  struct Row {
    std::optional<std::string> installed;
    const char* offered;
    bool refused;
  };
  // A release ranks above its own pre-release, so 2.1.0 refuses 2.1.0-rc.1 but not the reverse.
  // Equal versions pass, which lets a release be installed again.
  const Row rows[] = {
      {"2.1.0", "2.0.9", true},
      {"2.0.9", "2.1.0", false},
      {"2.1.0", "2.1.0", false},
      {"2.1.0", "2.1.0-rc.1", true},
      {"2.1.0-rc.1", "2.1.0", false},
      {"2.1.0-rc.9", "2.1.0-rc.10", true},
      {"2.1.0-beta", "2.1.0-alpha", true},
      {"10.0.0", "9.99.99", true},  // numbers, not texts
      {"garbage", "1.0.0", false},
      {"", "1.0.0", false},
      {" 2.1.0", "1.0.0", false},  // not a version text as registered
      {std::nullopt, "0.0.0", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.installed.value_or("(none)") + " -> " + row.offered);
    const auto result = check_downgrade(row.offered, row.installed);
    EXPECT_EQ(!result.has_value(), row.refused);
    if (!result) {
      EXPECT_EQ(result.error(), SetupError::downgrade(*row.installed, row.offered));
    }
  }
}

TEST(CheckDowngradeTest, DetailKeepsBothTextsAsRead) {
  const auto result = check_downgrade("2.0.9", std::string("2.1.0"));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text(), "error.setup.downgrade (2.1.0 > 2.0.9)");
}

}  // namespace
}  // namespace setup
