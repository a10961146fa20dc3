#include "common/file_error.h"

#include <gtest/gtest.h>

#include "common/tree_removal.h"
#include "support/reparse_tags.h"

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

// What a recursive removal does with each entry, by reparse tag. Only links to another name
// are removed as themselves; a reparse point that holds its own content (a cloud-file
// placeholder of a synced folder above all) is emptied like a plain folder, or it could
// never be removed. Wine can make no reparse point at all, so this is where the rule is
// shown.
TEST(RemovalStepTest, OnlyLinksToAnotherNameAreRemovedAsThemselves) {
  using namespace test;
  const struct {
    const char* what;
    bool directory;
    bool reparse_point;
    std::uint32_t tag;
    RemovalStep step;
  } cases[] = {
      {"junction", true, true, kJunction, RemovalStep::remove_folder},
      {"symbolic link to a folder", true, true, kSymbolicLink, RemovalStep::remove_folder},
      {"cloud placeholder folder", true, true, kCloudPlaceholder, RemovalStep::enter},
      {"deduplicated folder", true, true, kDeduplicated, RemovalStep::enter},
      {"app execution alias folder", true, true, kAppExecutionAlias, RemovalStep::enter},
      {"plain folder", true, false, 0, RemovalStep::enter},
      // The tag means nothing unless the entry is a reparse point.
      {"plain folder, stray tag", true, false, kJunction, RemovalStep::enter},
      {"symbolic link to a file", false, true, kSymbolicLink, RemovalStep::delete_file},
      {"cloud placeholder file", false, true, kCloudPlaceholder, RemovalStep::delete_file},
      {"deduplicated file", false, true, kDeduplicated, RemovalStep::delete_file},
      {"app execution alias", false, true, kAppExecutionAlias, RemovalStep::delete_file},
      {"plain file", false, false, 0, RemovalStep::delete_file},
  };
  for (const auto& c : cases) EXPECT_EQ(removal_step(c.directory, c.reparse_point, c.tag), c.step) << c.what;
}

// Wine refuses FileRenameInfoEx, so the retry on a handle is shown by its decision: only a
// rename refused as "access denied" (a target held open by someone) is tried again.
TEST(RemovalStepTest, RenameRetriesOnAHandleOnlyWhenDenied) {
  EXPECT_TRUE(rename_retries_on_handle(5));
  for (const std::uint32_t other : {2u, 3u, 17u, 32u, 145u, 183u}) EXPECT_FALSE(rename_retries_on_handle(other));
}

}  // namespace
}  // namespace setup
