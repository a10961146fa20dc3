/*
 * Checks the values that make up our own uninstall entry and the arithmetic and choices behind its
 * size estimate, with no registry or disk involved. uninstall_entry_values turns a layout, a
 * version, a site address and a size in KiB into an ordered list, which is compared whole once and
 * then by position. The size tests cover joining the two halves of a file size, adding sizes,
 * converting a total to KiB and deciding what to do with each entry of a folder.
 */
#include "registry/uninstall_entry.h"

#include <gtest/gtest.h>

#include "common/utf.h"
#include "support/reparse_tags.h"

namespace setup {
namespace {

// Fills just the three paths these tests use; any other field of the layout keeps its default.
InstallLayout layout_with(std::string_view root, std::string_view app_exe, std::string_view setup_exe) {
  InstallLayout layout;
  layout.root = path_from_text(root);
  layout.app_exe = path_from_text(app_exe);
  layout.setup_exe = path_from_text(setup_exe);
  return layout;
}

TEST(UninstallEntryValuesTest, ElevenValuesInOrderWithTheirTypes) {
  const InstallLayout layout = layout_with("C:\\OrvaneKell", "C:\\OrvaneKell\\Orvane Kell\\Orvane Kell.exe",
                                           "C:\\OrvaneKell\\OrvaneKellSetup.exe");
  // Vectors compare position by position, so the order is checked too, and the tests below rely on
  // it for their indexes. The kind of data counts as well: the number 1 is not equal to the text
  // "1".
  const std::vector<RegistryValue> expected = {
      {"DisplayName", std::string("Orvane Kell")},
      {"DisplayVersion", std::string("1.4.0-beta.2")},
      {"Publisher", std::string("Orvane Kell")},
      {"DisplayIcon", std::string("C:\\OrvaneKell\\Orvane Kell\\Orvane Kell.exe,0")},
      {"InstallLocation", std::string("C:\\OrvaneKell")},
      {"UninstallString", std::string("\"C:\\OrvaneKell\\OrvaneKellSetup.exe\" --uninstall")},
      {"QuietUninstallString", std::string("\"C:\\OrvaneKell\\OrvaneKellSetup.exe\" --uninstall /S")},
      {"HelpLink", std::string("https://www.example.test/support")},
      {"NoModify", std::uint32_t{1}},
      {"NoRepair", std::uint32_t{1}},
      {"EstimatedSize", std::uint32_t{123456}},
  };
  // The size is already in KiB and goes in unchanged, while the help link is the given address
  // with /support added.
  EXPECT_EQ(uninstall_entry_values(layout, "1.4.0-beta.2", "https://www.example.test", 123456), expected);
}

TEST(UninstallEntryValuesTest, PathsWithBlanksStayOneQuotedArgument) {
  const InstallLayout layout = layout_with("D:\\My Games\\Orvane Kell", "D:\\My Games\\Orvane Kell\\a b.exe",
                                           "D:\\My Games\\Orvane Kell\\OrvaneKellSetup.exe");
  const std::vector<RegistryValue> values = uninstall_entry_values(layout, "2.0.0", "https://h", 0);
  // Positions 3, 5 and 6 are DisplayIcon, UninstallString and QuietUninstallString. The icon path
  // stays unquoted despite its blanks, but in the two commands an unquoted program would end at
  // D:\My.
  EXPECT_EQ(values[3].data, (std::variant<std::string, std::uint32_t>("D:\\My Games\\Orvane Kell\\a b.exe,0")));
  EXPECT_EQ(
      values[5].data,
      (std::variant<std::string, std::uint32_t>("\"D:\\My Games\\Orvane Kell\\OrvaneKellSetup.exe\" --uninstall")));
  EXPECT_EQ(
      values[6].data,
      (std::variant<std::string, std::uint32_t>("\"D:\\My Games\\Orvane Kell\\OrvaneKellSetup.exe\" --uninstall /S")));
}

// A path that is not valid Unicode still produces a value: the bad unit becomes U+FFFD.
TEST(UninstallEntryValuesTest, InvalidPathTextBecomesReplacementCharacter) {
#ifdef _WIN32
  // Each platform needs its own kind of invalid name: a high surrogate without its partner in
  // UTF-16, or the byte FF, which never occurs in UTF-8.
  const std::filesystem::path root(std::wstring(L"C:\\Orv\xD800"));
#else
  const std::filesystem::path root(std::string("/srv/Orv\xFF"));
#endif
  InstallLayout layout;
  layout.root = root;
  layout.app_exe = root / "c.exe";
  layout.setup_exe = root / "s.exe";
  const std::string root_text = path_text(root);
  // The last six bytes are the three letters of Orv and the three of U+FFFD, so one check serves
  // both roots although they begin differently.
  ASSERT_EQ(root_text.substr(root_text.size() - 6), "Orv\xEF\xBF\xBD");
  const std::vector<RegistryValue> values = uninstall_entry_values(layout, "1.0.0", "https://h", 0);
  EXPECT_EQ(std::get<std::string>(values[4].data), root_text);
  EXPECT_EQ(std::get<std::string>(values[3].data), path_text(layout.app_exe) + ",0");
  std::string uninstall = "\"";
  uninstall += path_text(layout.setup_exe);
  uninstall += "\" --uninstall";
  EXPECT_EQ(std::get<std::string>(values[5].data), uninstall);
  // The finished command must convert to UTF-16, the form in which the registry stores text.
  EXPECT_TRUE(utf8_to_utf16(std::get<std::string>(values[5].data)).has_value());
}

TEST(EstimatedSizeTest, WholeKibRoundedDownAndSaturating) {
  // 2^42 bytes are 2^32 KiB, one more than 32 bits can hold. Taking 1025 bytes off leaves 2^32 - 2
  // whole KiB, or 0xFFFFFFFE.
  constexpr std::uint64_t kFourTiB = std::uint64_t{1} << 42;
  const struct {
    std::uint64_t bytes;
    std::uint32_t kib;
  } cases[] = {
      {0, 0},
      {1023, 0},
      {1024, 1},
      {2047, 1},
      {kFourTiB - 1025, 0xFFFFFFFE},
      {kFourTiB - 1, 0xFFFFFFFF},  // the largest total whose KiB count still fits
      {kFourTiB, 0xFFFFFFFF},      // 2^32 KiB: a plain cast would give 0
      {kFourTiB + 5 * 1024, 0xFFFFFFFF},
      {UINT64_MAX, 0xFFFFFFFF},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(estimated_size_kib(c.bytes), c.kib) << c.bytes;
  }
}

TEST(SizeArithmeticTest, ListedHalvesAndSaturatingTotal) {
  // The high half comes first; with the halves swapped this would give 1.
  EXPECT_EQ(listed_size(1, 0), std::uint64_t{1} << 32);
  // The low half has its top bit set, so widening it as a signed number would spoil the high half.
  EXPECT_EQ(listed_size(0x12345678, 0x9ABCDEF0), 0x123456789ABCDEF0u);
  EXPECT_EQ(listed_size(0xFFFFFFFF, 0xFFFFFFFF), UINT64_MAX);
  EXPECT_EQ(add_size(5, 7), 12u);
  // This sum reaches the maximum exactly, without overflow. The next one passes it by one and
  // would wrap to 0 if it did not saturate.
  EXPECT_EQ(add_size(UINT64_MAX - 1, 1), UINT64_MAX);
  EXPECT_EQ(add_size(UINT64_MAX - 1, 2), UINT64_MAX);
  EXPECT_EQ(add_size(UINT64_MAX, UINT64_MAX), UINT64_MAX);
}

TEST(SizeWalkStepTest, EntersPlainFoldersOnly) {
  using namespace test;
  // Entering . or .. would walk the same folder again or leave it, yet only these exact names are
  // skipped: the file named with three dots is counted. Junctions and symbolic links are counted
  // without being entered, even when they are folders, whereas cloud and deduplicated folders are
  // entered despite being reparse points.
  const struct {
    const wchar_t* name;
    bool directory;
    bool reparse_point;
    std::uint32_t tag;
    SizeWalkStep step;
  } cases[] = {
      {L".", true, false, 0, SizeWalkStep::skip},
      {L"..", true, false, 0, SizeWalkStep::skip},
      {L"...", false, false, 0, SizeWalkStep::count},
      {L".hidden", true, false, 0, SizeWalkStep::enter},
      {L"file.bin", false, false, 0, SizeWalkStep::count},
      {L"folder", true, false, 0, SizeWalkStep::enter},
      {L"junction", true, true, kJunction, SizeWalkStep::count},
      {L"link", true, true, kSymbolicLink, SizeWalkStep::count},
      {L"file link", false, true, kSymbolicLink, SizeWalkStep::count},
      {L"app link", false, true, kAppExecutionAlias, SizeWalkStep::count},
      {L"cloud folder", true, true, kCloudPlaceholder, SizeWalkStep::enter},
      {L"deduplicated folder", true, true, kDeduplicated, SizeWalkStep::enter},
      // The tag means nothing unless the entry is a reparse point.
      {L"plain", true, false, kJunction, SizeWalkStep::enter},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    // The index names the failing row because a wide name does not print as text on a narrow
    // stream.
    EXPECT_EQ(size_walk_step(c.name, c.directory, c.reparse_point, c.tag), c.step) << "case " << i;
  }
}

}  // namespace
}  // namespace setup
