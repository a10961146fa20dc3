/*
 * Exercises the writing, reading back and deleting of the program's uninstall entry against the
 * registry and folders on disk. Values are planted and inspected as raw type and byte pairs
 * through the test helpers, so a mistake made alike by the writer and the reader would still show.
 * The tests share one key, which is why the fixture removes it before and after each of them. The
 * size tests build folder trees under a temporary root and follow the byte total into
 * EstimatedSize, and two helpers make and recognise links to show that the size walk stays out of
 * them.
 */
#include "registry/uninstall_entry_win.h"

#include <windows.h>
#include <winioctl.h>

#include <cstring>

#include <gtest/gtest.h>

#include "common/build_settings.h"
#include "registry/registry_test_support_win.h"
#include "registry/uninstall_entry.h"

namespace setup {
namespace {

using test::RawValue;
using test::utf16_bytes;

const std::wstring kEntryKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\OrvaneKell";

// Every test starts without the entry and leaves none behind: other tests in the same
// Wine prefix read it.
class UninstallEntryTest : public ::testing::Test {
 protected:
  void SetUp() override { test::remove_key(kEntryKey); }
  void TearDown() override { test::remove_key(kEntryKey); }

  // Gives nullopt when the value is absent, has another type or is not four bytes long, so a
  // comparison with a number also checks the stored form.
  std::optional<std::uint32_t> estimated_size() const {
    const std::optional<RawValue> value = test::query_raw(kEntryKey, L"EstimatedSize");
    if (!value || value->type != REG_DWORD || value->bytes.size() != 4) return std::nullopt;
    std::uint32_t number;
    // The bytes are copied because a byte buffer promises no alignment for a 32-bit read.
    // REG_DWORD is little-endian like the host, so no swapping is needed.
    std::memcpy(&number, value->bytes.data(), 4);
    return number;
  }

  test::TempFolder temp_{"orvane-uninstall-entry"};
};

TEST_F(UninstallEntryTest, WritesElevenValuesByteForByte) {
  // The spaces and the non-ASCII letter make the test cover the quoting of the commands and the
  // UTF-16 text of the paths.
  const std::filesystem::path root = temp_.path() / L"Kurulum \u00C7 Root";
  const InstallLayout layout = layout_for_root(root);
  // This file and the next hold 3000 + 2148 = 5148 bytes, which is 5 KiB and 28 bytes over. The
  // expected 5 shows that the remainder is not rounded up.
  test::write_file(layout.app_exe, 3000);
  test::write_file(layout.app_dir / L"data" / L"pack.bin", 2 * 1024 + 100);  // 5220 bytes: 5 KiB

  ASSERT_TRUE(write_uninstall_entry(layout, "1.4.0-beta.2").has_value());

  const std::wstring root_text = root.native();
  const std::wstring setup_exe = root_text + L"\\OrvaneKellSetup.exe";
  // The address is widened one char at a time further down, which is correct only while it is
  // plain ASCII.
  const std::string site(build_settings::web_site);
  // The expected strings include the terminating NUL, which utf16_bytes adds unless told
  // otherwise. Both uninstall commands need the quotes around the setup path, since the root
  // contains spaces and the command would otherwise split there.
  const struct {
    const wchar_t* name;
    RawValue value;
  } expected[] = {
      {L"DisplayName", {REG_SZ, utf16_bytes(L"Orvane Kell")}},
      {L"DisplayVersion", {REG_SZ, utf16_bytes(L"1.4.0-beta.2")}},
      {L"Publisher", {REG_SZ, utf16_bytes(L"Orvane Kell")}},
      {L"DisplayIcon", {REG_SZ, utf16_bytes(root_text + L"\\Orvane Kell\\Orvane Kell.exe,0")}},
      {L"InstallLocation", {REG_SZ, utf16_bytes(root_text)}},
      {L"UninstallString", {REG_SZ, utf16_bytes(L"\"" + setup_exe + L"\" --uninstall")}},
      {L"QuietUninstallString", {REG_SZ, utf16_bytes(L"\"" + setup_exe + L"\" --uninstall /S")}},
      {L"HelpLink", {REG_SZ, utf16_bytes(std::wstring(site.begin(), site.end()) + L"/support")}},
      {L"NoModify", {REG_DWORD, {1, 0, 0, 0}}},
      {L"NoRepair", {REG_DWORD, {1, 0, 0, 0}}},
      {L"EstimatedSize", {REG_DWORD, {5, 0, 0, 0}}},
  };
  for (const auto& e : expected) {
    SCOPED_TRACE(testing::Message() << std::filesystem::path(e.name).string());
    // Type and bytes are compared together, so the right text stored under the wrong registry type
    // fails too.
    EXPECT_EQ(test::query_raw(kEntryKey, e.name), e.value);
  }
  // The loop would not notice a value it does not know. The count does, so a newly written value
  // must also be added to the table.
  EXPECT_EQ(test::value_count(kEntryKey), std::size(expected));
  EXPECT_TRUE(site.starts_with("https://")) << site;
}

// Plants two values that the writer owns, one of them with the wrong type, and one that it does
// not. Rewriting has to change the type as well as the data of EstimatedSize, and must not clear
// the key first, or Comments would be lost.
TEST_F(UninstallEntryTest, RewriteReplacesOurValuesAndKeepsForeignOnes) {
  ASSERT_EQ(test::set_raw(kEntryKey, L"DisplayVersion", {REG_SZ, utf16_bytes(L"0.9.0")}), ERROR_SUCCESS);
  ASSERT_EQ(test::set_raw(kEntryKey, L"EstimatedSize", {REG_SZ, utf16_bytes(L"huge")}), ERROR_SUCCESS);
  ASSERT_EQ(test::set_raw(kEntryKey, L"Comments", {REG_SZ, utf16_bytes(L"from an older entry")}), ERROR_SUCCESS);
  const InstallLayout layout = layout_for_root(temp_.path() / L"root");
  // The application folder exists but is empty, hence the EstimatedSize of zero below.
  std::filesystem::create_directories(layout.app_dir);

  ASSERT_TRUE(write_uninstall_entry(layout, "1.0.0").has_value());

  EXPECT_EQ(test::query_raw(kEntryKey, L"DisplayVersion"), (RawValue{REG_SZ, utf16_bytes(L"1.0.0")}));
  EXPECT_EQ(test::query_raw(kEntryKey, L"EstimatedSize"), (RawValue{REG_DWORD, {0, 0, 0, 0}}));
  EXPECT_EQ(test::query_raw(kEntryKey, L"Comments"), (RawValue{REG_SZ, utf16_bytes(L"from an older entry")}));
  // Eleven written values plus the untouched Comments make twelve.
  EXPECT_EQ(test::value_count(kEntryKey), 12u);
}

// A value counts as a version only if it is REG_SZ and valid UTF-16. A missing terminator is
// tolerated, since the registry does not enforce one, and an empty string is returned as an empty
// version, not as an absent one. The last case ends in a high surrogate with no partner, which has
// no UTF-8 form.
TEST_F(UninstallEntryTest, RegisteredVersionReadsOnlyRegSz) {
  const struct {
    const char* label;
    std::optional<RawValue> stored;
    std::optional<std::string> read;
  } cases[] = {
      {"no entry", std::nullopt, std::nullopt},
      {"REG_SZ", RawValue{REG_SZ, utf16_bytes(L"1.2.3")}, "1.2.3"},
      {"without terminating NUL", RawValue{REG_SZ, utf16_bytes(L"1.2.3", false)}, "1.2.3"},
      {"empty", RawValue{REG_SZ, utf16_bytes(L"")}, ""},
      {"REG_EXPAND_SZ", RawValue{REG_EXPAND_SZ, utf16_bytes(L"1.2.3")}, std::nullopt},
      {"REG_DWORD", RawValue{REG_DWORD, test::dword_bytes(3)}, std::nullopt},
      {"invalid UTF-16", RawValue{REG_SZ, utf16_bytes(L"1.\xDBFF")}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Each case starts from no key at all, so the value stored by the case before cannot answer
    // for it.
    test::remove_key(kEntryKey);
    if (c.stored) {
      ASSERT_EQ(test::set_raw(kEntryKey, L"DisplayVersion", *c.stored), ERROR_SUCCESS);
    }
    EXPECT_EQ(registered_version(), c.read);
  }
  // The key alone, without the value.
  test::remove_key(kEntryKey);
  ASSERT_EQ(test::set_raw(kEntryKey, L"DisplayName", {REG_SZ, utf16_bytes(L"Orvane Kell")}), ERROR_SUCCESS);
  EXPECT_EQ(registered_version(), std::nullopt);
}

// The reader applies the same type and encoding rules as for the version and then looks at the
// disk: the path must name a folder that exists now. An empty string, accepted as a version, is
// therefore no location.
TEST_F(UninstallEntryTest, RegisteredLocationMustBeAnExistingFolder) {
  const std::filesystem::path folder = temp_.path() / L"Oyunlar \u011F";
  const std::filesystem::path gone = temp_.path() / L"removed";
  const std::filesystem::path file = temp_.path() / L"a file";
  // Of the three paths only `folder` and `file` are created; `gone` stays absent to stand for an
  // installation removed by hand.
  std::filesystem::create_directories(folder);
  test::write_file(file, 1);
  const struct {
    const char* label;
    std::optional<RawValue> stored;
    std::optional<std::filesystem::path> read;
  } cases[] = {
      {"no entry", std::nullopt, std::nullopt},
      {"existing folder", RawValue{REG_SZ, utf16_bytes(folder.native())}, folder},
      {"without terminating NUL", RawValue{REG_SZ, utf16_bytes(folder.native(), false)}, folder},
      {"folder no longer there", RawValue{REG_SZ, utf16_bytes(gone.native())}, std::nullopt},
      {"a file", RawValue{REG_SZ, utf16_bytes(file.native())}, std::nullopt},
      {"empty", RawValue{REG_SZ, utf16_bytes(L"")}, std::nullopt},
      {"REG_EXPAND_SZ of an existing folder", RawValue{REG_EXPAND_SZ, utf16_bytes(folder.native())}, std::nullopt},
      {"REG_DWORD", RawValue{REG_DWORD, test::dword_bytes(1)}, std::nullopt},
      {"invalid UTF-16", RawValue{REG_SZ, utf16_bytes(folder.native() + L"\xDC00")}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    test::remove_key(kEntryKey);
    if (c.stored) {
      ASSERT_EQ(test::set_raw(kEntryKey, L"InstallLocation", *c.stored), ERROR_SUCCESS);
    }
    EXPECT_EQ(registered_install_location(), c.read);
  }
}

// Joins writer, readers and deletion without planting raw values, so it fails if they disagree
// about the key or the value names. The second deletion finds nothing and must still succeed,
// which lets an uninstall be repeated.
TEST_F(UninstallEntryTest, WrittenEntryIsFoundAgainAndDeletedTwice) {
  const InstallLayout layout = layout_for_root(temp_.path() / L"root");
  std::filesystem::create_directories(layout.app_dir);
  ASSERT_TRUE(write_uninstall_entry(layout, "3.1.4").has_value());
  EXPECT_EQ(registered_version(), "3.1.4");
  EXPECT_EQ(registered_install_location(), layout.root);

  EXPECT_TRUE(delete_uninstall_entry().has_value());
  EXPECT_FALSE(test::key_exists(kEntryKey));
  EXPECT_EQ(registered_version(), std::nullopt);
  EXPECT_TRUE(delete_uninstall_entry().has_value());
}

// Bytes are added up over the whole tree and divided by 1024 once at the end. Files of 1000 and 24
// bytes therefore give 1 KiB, where rounding each file down first would give 0. The nested case
// adds up to 700 + 1000 + 2000 + 396 + 0 = 4096 bytes, or 4 KiB.
TEST_F(UninstallEntryTest, EstimatedSizeCountsWholeKibOfEveryNestedFile) {
  const struct {
    const char* label;
    std::vector<std::pair<const wchar_t*, std::uint64_t>> files;
    std::uint32_t kib;
  } cases[] = {
      {"no files", {}, 0},
      {"1023 bytes", {{L"a.bin", 1023}}, 0},
      {"1024 bytes", {{L"a.bin", 1024}}, 1},
      {"1024 bytes in two files", {{L"a.bin", 1000}, {L"b.bin", 24}}, 1},
      {"nested folders",
       {{L"a.bin", 700}, {L"x\\b.bin", 1000}, {L"x\\y\\z\\c.bin", 2000}, {L".hidden\\d.bin", 396}, {L"x\\e.bin", 0}},
       4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const InstallLayout layout = layout_for_root(temp_.path() / L"sizes");
    // The cases share one root, so files left from the case before would be counted again.
    std::filesystem::remove_all(layout.root);
    // Besides creating the application folder, this puts an empty subfolder into each case, which
    // must add nothing.
    std::filesystem::create_directories(layout.app_dir / L"empty folder");
    std::uint64_t total = 0;
    for (const auto& [name, size] : c.files) {
      test::write_file(layout.app_dir / name, size);
      total += size;
    }
    // The exact byte total is checked before the entry is written, so a failure tells a wrong walk
    // from a wrong conversion to KiB.
    EXPECT_EQ(folder_size_bytes(layout.app_dir), total);
    ASSERT_TRUE(write_uninstall_entry(layout, "1.0.0").has_value());
    EXPECT_EQ(estimated_size(), c.kib);
  }
}

// A folder that cannot be listed because it does not exist yields zero, and the entry is still
// written with an EstimatedSize of 0 instead of failing.
TEST_F(UninstallEntryTest, MissingApplicationFolderCountsAsEmpty) {
  const InstallLayout layout = layout_for_root(temp_.path() / L"never created");
  EXPECT_EQ(folder_size_bytes(layout.app_dir), 0u);
  ASSERT_TRUE(write_uninstall_entry(layout, "1.0.0").has_value());
  EXPECT_EQ(estimated_size(), 0u);
}

// Makes `link` a junction to `target`; false where the file system refuses.
bool make_junction(const std::filesystem::path& link, const std::filesystem::path& target) {
  // A junction is an existing empty directory that carries a reparse point, so the directory has
  // to be there before it can be opened. When a later step fails it stays behind as an ordinary
  // empty folder.
  std::filesystem::create_directories(link);
  // Opening a directory needs FILE_FLAG_BACKUP_SEMANTICS. FILE_FLAG_OPEN_REPARSE_POINT makes the
  // handle refer to the directory itself and not to whatever it may already point at.
  HANDLE handle = ::CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  // The system follows the substitute name, which must be in the NT form with this prefix. The
  // print name is the plain path meant for display.
  const std::wstring substitute = L"\\??\\" + target.native();
  const std::wstring& print = target.native();
  // REPARSE_DATA_BUFFER for a mount point: tag, data length, reserved, then four name
  // offsets and lengths and the two NUL-terminated names.
  std::vector<BYTE> buffer(8 + 8 + (substitute.size() + 1 + print.size() + 1) * 2);
  // Stores a 16-bit field low byte first. Offsets and lengths are in bytes, not characters, and
  // the name offsets count from byte 16, where the names begin. For the target C:\big the
  // substitute name has 10 characters and the print name 6, so the lengths are 20 and 12, the
  // print name starts at offset 22, and the buffer has 16 + 18 * 2 = 52 bytes.
  const auto put16 = [&](std::size_t at, std::size_t v) {
    buffer[at] = BYTE(v);
    buffer[at + 1] = BYTE(v >> 8);
  };
  const DWORD tag = IO_REPARSE_TAG_MOUNT_POINT;
  std::memcpy(buffer.data(), &tag, 4);
  // The data length leaves out the eight header bytes, giving 44 in that example. The reserved
  // field at byte 6 keeps the zero it got from the vector.
  put16(4, buffer.size() - 8);
  put16(8, 0);
  put16(10, substitute.size() * 2);
  put16(12, (substitute.size() + 1) * 2);
  put16(14, print.size() * 2);
  std::memcpy(buffer.data() + 16, substitute.c_str(), (substitute.size() + 1) * 2);
  std::memcpy(buffer.data() + 16 + (substitute.size() + 1) * 2, print.c_str(), (print.size() + 1) * 2);
  DWORD returned = 0;
  const BOOL done = ::DeviceIoControl(handle, FSCTL_SET_REPARSE_POINT, buffer.data(), DWORD(buffer.size()), nullptr, 0,
                                      &returned, nullptr);
  ::CloseHandle(handle);
  return done != FALSE;
}

// Whether the folder listing presents `name` as a link, which is all the walk sees.
bool listed_as_link(const std::filesystem::path& folder, const std::wstring& name) {
  WIN32_FIND_DATAW entry{};
  HANDLE find = ::FindFirstFileExW((folder / name).c_str(), FindExInfoBasic, &entry, FindExSearchNameMatch, nullptr, 0);
  if (find == INVALID_HANDLE_VALUE) return false;
  ::FindClose(find);
  // The attribute has to be tested first, because dwReserved0 holds a reparse tag only when that
  // attribute is set.
  return (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && IsReparseTagNameSurrogate(entry.dwReserved0);
}

// Documents a Windows-only behaviour: it runs where links can be made (Windows), and skips
// under Wine, which cannot make them.
TEST_F(UninstallEntryTest, LinkedFolderInsideTheApplicationAddsNothing) {
  const std::filesystem::path big = temp_.path() / L"big";
  // The large file lies outside the application folder and is reachable only through the links.
  // Following one of them would add 65536 bytes to the 2048 of own.bin.
  test::write_file(big / L"huge.bin", 64 * 1024);
  const InstallLayout layout = layout_for_root(temp_.path() / L"root");
  test::write_file(layout.app_dir / L"own.bin", 2048);

  // A call that reports success is not enough; the listing must show a link as well. Either kind
  // of link is sufficient for the test to go on.
  const bool junction = make_junction(layout.app_dir / L"junction", big) && listed_as_link(layout.app_dir, L"junction");
  const bool symlink =
      ::CreateSymbolicLinkW((layout.app_dir / L"symlink").c_str(), big.c_str(),
                            SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) != FALSE &&
      listed_as_link(layout.app_dir, L"symlink");
  if (!junction && !symlink) {
    // Wine 8 refuses FSCTL_SET_REPARSE_POINT and its CreateSymbolicLinkW creates nothing,
    // so no linked folder can exist here; SizeWalkStepTest covers the decision itself.
    GTEST_SKIP() << "this system cannot create junctions or symbolic links";
  }
  EXPECT_EQ(folder_size_bytes(layout.app_dir), 2048u);
  ASSERT_TRUE(write_uninstall_entry(layout, "1.0.0").has_value());
  EXPECT_EQ(estimated_size(), 2u);
  // The links are removed one by one, which leaves the contents of `big` alone. One of them may
  // not exist, so errors are dropped.
  std::error_code ignored;
  std::filesystem::remove(layout.app_dir / L"junction", ignored);
  std::filesystem::remove(layout.app_dir / L"symlink", ignored);
}

// The portable rule's name-surrogate bit is the platform's.
TEST(SizeWalkStepWinTest, AgreesWithTheSystemsNameSurrogateTest) {
  for (const DWORD tag :
       {IO_REPARSE_TAG_MOUNT_POINT, IO_REPARSE_TAG_SYMLINK, DWORD{0x9000001A}, DWORD{0x8000001B}, DWORD{0x80000017}}) {
    const SizeWalkStep expected = IsReparseTagNameSurrogate(tag) ? SizeWalkStep::count : SizeWalkStep::enter;
    EXPECT_EQ(size_walk_step(L"d", true, true, tag), expected) << std::hex << tag;
  }
}

}  // namespace
}  // namespace setup
