/*
 * Pins the exact text of setup log lines and crash reports, and the conversion of a clock time to
 * whole seconds.
 */
#include "startup/setup_logs.h"

#include <gtest/gtest.h>

#include "common/panic.h"

namespace setup {
namespace {

TEST(SetupLogTest, LineFormat) {
  EXPECT_EQ(setup_log_line(1765000000, "installed 2.4.0"), "1765000000 installed 2.4.0\n");
  EXPECT_EQ(setup_log_line(0, ""), "0 \n");
}

// Fractions are cut off, so 1999 ms gives 1. Times before the epoch give 0 instead of wrapping
// around.
TEST(SetupLogTest, SecondsSinceEpochTruncateAndClampAtZero) {
  using namespace std::chrono;
  const system_clock::time_point epoch{};
  EXPECT_EQ(seconds_since_epoch(epoch + milliseconds(1999)), 1u);
  EXPECT_EQ(seconds_since_epoch(epoch), 0u);
  EXPECT_EQ(seconds_since_epoch(epoch - seconds(5)), 0u);
  EXPECT_EQ(seconds_since_epoch(epoch - milliseconds(500)), 0u);
}

// An absent message ends the text after the column, while an empty one still adds the colon and
// line feed.
TEST(CrashLogTest, TextShape) {
  EXPECT_EQ(crash_log_text("src/a.cpp", 12, 7, std::nullopt), "panicked at src/a.cpp:12:7");
  EXPECT_EQ(crash_log_text("src/a.cpp", 12, 7, "lock broken"), "panicked at src/a.cpp:12:7:\nlock broken");
  EXPECT_EQ(crash_log_text("a", 1, 1, ""), "panicked at a:1:1:\n");
}

}  // namespace
}  // namespace setup
