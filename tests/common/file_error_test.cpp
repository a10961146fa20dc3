#include "common/file_error.h"

#include <gtest/gtest.h>

#include "common/tree_removal.h"

namespace setup {
namespace {

TEST(FileErrorTextTest, OneTextPerCondition) {
  const struct {
    std::uint32_t code;
    const char* text;
  } cases[] = {
      {2, "no such file or directory"}, {3, "no such file or directory"},
      {5, "permission denied"},         {32, "device or resource busy"},
      {33, "device or resource busy"},  {39, "no space on device"},
      {112, "no space on device"},      {183, "file exists"},
      {145, "directory not empty"},     {206, "filename too long"},
      {267, "not a directory"},         {123, "invalid argument"},
      {19, "read-only file system"},    {0xDEAD, "error 57005"},
  };
  for (const auto& c : cases) EXPECT_EQ(file_error_text(c.code), c.text) << c.code;
}

// What a recursive removal does with each entry; junctions and symbolic links are reparse
// points, which are removed as themselves and never entered (Wine cannot make them, so
// this is where that rule is shown).
TEST(RemovalStepTest, ReparsePointsAreNeverEntered) {
  EXPECT_EQ(removal_step(false, false), RemovalStep::delete_file);
  EXPECT_EQ(removal_step(false, true), RemovalStep::delete_file);
  EXPECT_EQ(removal_step(true, true), RemovalStep::remove_folder);
  EXPECT_EQ(removal_step(true, false), RemovalStep::enter);
}

// Wine refuses FileRenameInfoEx, so the retry on a handle is shown by its decision: only a
// rename refused as "access denied" (a target held open by someone) is tried again.
TEST(RemovalStepTest, RenameRetriesOnAHandleOnlyWhenDenied) {
  EXPECT_TRUE(rename_retries_on_handle(5));
  for (const std::uint32_t other : {2u, 3u, 17u, 32u, 145u, 183u}) EXPECT_FALSE(rename_retries_on_handle(other));
}

}  // namespace
}  // namespace setup
