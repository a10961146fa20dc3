#include "common/file_store_win.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/file_system_win.h"
#include "common/tree_removal_win.h"
#include "support/temp_folder.h"

namespace setup {
namespace {

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

std::string read_all(ByteSource& source) {
  std::string out;
  std::vector<std::uint8_t> buffer(7);
  for (std::uint64_t offset = 0;;) {
    const auto count = source.read_at(offset, buffer);
    EXPECT_TRUE(count);
    if (!count || *count == 0) return out;
    out.append(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(*count));
    offset += *count;
  }
}

// A folder more than 300 characters below the temporary folder.
std::filesystem::path deep_folder(const std::filesystem::path& base) {
  std::filesystem::path deep = base;
  for (int i = 0; i < 12; ++i) deep /= L"a-rather-long-folder-name-" + std::to_wstring(i);
  return deep;
}

TEST(ExtendedPathTest, Forms) {
  EXPECT_EQ(extended_path(L"C:\\Games\\Orvane"), L"\\\\?\\C:\\Games\\Orvane");
  EXPECT_EQ(extended_path(L"C:/Games/./x/../Orvane"), L"\\\\?\\C:\\Games\\Orvane");
  EXPECT_EQ(extended_path(L"\\\\server\\share\\x"), L"\\\\?\\UNC\\server\\share\\x");
  EXPECT_EQ(extended_path(L"\\\\?\\C:\\already"), L"\\\\?\\C:\\already");
  EXPECT_EQ(extended_path(L"relative\\x"), L"relative\\x");
  // Folders as registry entries often name them, and paths as people type them.
  EXPECT_EQ(extended_path(L"C:\\Games\\Orvane\\"), L"\\\\?\\C:\\Games\\Orvane");
  EXPECT_EQ(extended_path(L"C:\\Games\\\\Orvane\\\\"), L"\\\\?\\C:\\Games\\Orvane");
  EXPECT_EQ(extended_path(L"C:\\"), L"\\\\?\\C:\\");
  EXPECT_EQ(extended_path(L"\\\\server\\share\\x\\"), L"\\\\?\\UNC\\server\\share\\x");
}

// A folder named with a trailing backslash or doubled separators is the folder: found,
// listed and removed with all it holds.
TEST(WinFileStoreTest, RemovesAFolderNamedWithATrailingOrDoubledSeparator) {
  test::TempFolder temp("file-store");
  WinFileStore files;
  for (const std::wstring suffix : {L"\\", L"\\\\"}) {
    const std::filesystem::path folder = temp.path() / L"orvane-client";
    std::filesystem::create_directories(folder / L"sub");
    test::write_file(folder / L"sub" / L"OrvaneClient.exe", "old");
    const std::filesystem::path named(temp.path().native() + L"\\\\orvane-client" + suffix);
    EXPECT_EQ(files.kind_of(named), PathKind::directory);
    ASSERT_TRUE(files.remove_tree(named)) << files.remove_tree(named).error().text();
    EXPECT_FALSE(files.exists(folder));
  }
}

// The portable rule's name-surrogate bit is the platform's.
TEST(RemovalStepWinTest, AgreesWithTheSystemsNameSurrogateTest) {
  for (const DWORD tag : {IO_REPARSE_TAG_MOUNT_POINT, IO_REPARSE_TAG_SYMLINK, DWORD{0x9000001A}, DWORD{0x80000013},
                          DWORD{0x8000001B}, DWORD{0x80000017}}) {
    const RemovalStep expected = IsReparseTagNameSurrogate(tag) ? RemovalStep::remove_folder : RemovalStep::enter;
    EXPECT_EQ(removal_step(true, true, tag), expected) << std::hex << tag;
  }
}

TEST(WinFileStoreTest, WritesAppendsReadsAndRemovesBeyondTheOldPathLimit) {
  test::TempFolder temp("file-store");
  WinFileStore files;
  const std::filesystem::path deep = deep_folder(temp.path());
  const std::filesystem::path file = deep / L"T\u00FCrk\u00E7e \u011F.txt";
  ASSERT_GT(file.native().size(), 300u);

  ASSERT_TRUE(files.create_directories(deep));
  EXPECT_TRUE(files.exists(deep));
  {
    auto writer = files.open_for_writing(file, WriteMode::truncate);
    ASSERT_TRUE(writer) << writer.error().text();
    ASSERT_TRUE((*writer)->write(bytes_of("hello ")));
  }
  {
    auto writer = files.open_for_writing(file, WriteMode::append);
    ASSERT_TRUE(writer);
    ASSERT_TRUE((*writer)->write(bytes_of("world")));
  }
  EXPECT_EQ(files.file_size(file), Result<std::uint64_t>(11));
  {
    auto reader = files.open_for_reading(file);
    ASSERT_TRUE(reader);
    EXPECT_EQ((*reader)->size(), 11u);
    EXPECT_EQ(read_all(**reader), "hello world");
  }
  {
    auto writer = files.open_for_writing(file, WriteMode::truncate);
    ASSERT_TRUE(writer);
  }
  EXPECT_EQ(files.file_size(file), Result<std::uint64_t>(0));

  // A read-only file deep inside does not stop the removal of the whole tree.
  ASSERT_TRUE(::SetFileAttributesW(extended_path(file).c_str(), FILE_ATTRIBUTE_READONLY));
  const std::filesystem::path top = temp.path() / L"a-rather-long-folder-name-0";
  ASSERT_TRUE(files.remove_tree(top)) << files.remove_tree(top).error().text();
  EXPECT_FALSE(files.exists(top));
  EXPECT_TRUE(files.exists(temp.path()));
}

// The walk's system calls, with another program acting between them: before the walk opens
// the first name inside the top folder, the folder is moved away and a decoy with a file of
// the user's is put at its path. On Windows the decoy would be a junction to the user's
// folder; Wine can make no junction nor symbolic link, and reports a Unix link as a plain
// folder, so a folder stands in for it: what matters is that no path is resolved again once
// the top is open. (That a junction met inside the tree goes as itself is shown by
// tree_removal_test.cpp.)
class MovingTheTopAway final : public TreeRemovalSystem<ScopedHandle> {
 public:
  MovingTheTopAway(std::filesystem::path top, std::filesystem::path moved) : top_(top), moved_(moved) {}

  std::vector<std::wstring> opened;

  Result<std::vector<std::filesystem::path>> list(const ScopedHandle& folder) override { return inner_.list(folder); }
  Result<ScopedHandle> open(const ScopedHandle& folder, const std::filesystem::path& name) override {
    if (!moved_away_) {
      moved_away_ = ::MoveFileExW(top_.c_str(), moved_.c_str(), 0) != FALSE;
      std::filesystem::create_directories(top_ / L"sub" / L"deep");
      test::write_file(top_ / L"sub" / L"deep" / L"user.txt", "the user's");
    }
    opened.push_back(name.native());
    return inner_.open(folder, name);
  }
  Result<EntryFacts> facts(const ScopedHandle& entry) override { return inner_.facts(entry); }
  Result<void> remove(ScopedHandle entry) override { return inner_.remove(std::move(entry)); }

  bool moved_away() const { return moved_away_; }

 private:
  WinTreeRemoval inner_;
  std::filesystem::path top_;
  std::filesystem::path moved_;
  bool moved_away_ = false;
};

bool running_under_wine() { return ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }

TEST(WinFileStoreTest, RemovalGoesOnInTheFoldersItOpenedNotAtTheirPaths) {
  test::TempFolder temp("file-store");
  const std::filesystem::path top = temp.path() / L"Orvane Kell";
  std::filesystem::create_directories(top / L"sub" / L"deep");
  test::write_file(top / L"a.txt", "client");
  test::write_file(top / L"sub" / L"deep" / L"pak0", "client data");

  MovingTheTopAway moving(top, temp.path() / L"moved");
  auto opened = open_removal_top(top);
  ASSERT_TRUE(opened) << opened.error().text();
  const Result<void> removed = remove_opened_tree(moving, std::move(*opened));
  ASSERT_TRUE(moving.moved_away());
  // The walk went on in the tree it had opened, under the name it was moved to, and never
  // reached into the decoy at the old path.
  EXPECT_EQ(moving.opened.front(), L"sub");
  EXPECT_NE(std::ranges::find(moving.opened, L"pak0"), moving.opened.end());
  EXPECT_EQ(std::ranges::find(moving.opened, L"user.txt"), moving.opened.end());
  EXPECT_EQ(test::read_file(top / L"sub" / L"deep" / L"user.txt"), "the user's");
  if (running_under_wine()) {
    // Wine deletes a file at its last close by the path it was opened at, which the move
    // made stale: the moved tree's first folder is found not empty. Windows deletes the file
    // itself, and the whole moved tree goes.
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error(), SetupError(SetupErrorKind::file_system, "directory not empty"));
  } else {
    ASSERT_TRUE(removed) << removed.error().text();
    EXPECT_FALSE(std::filesystem::exists(temp.path() / L"moved"));
  }
}

TEST(WinFileStoreTest, RemovingAFolderThatIsNotThereFails) {
  test::TempFolder temp("file-store");
  WinFileStore files;
  EXPECT_EQ(files.remove_tree(temp.path() / L"missing").error(),
            SetupError(SetupErrorKind::file_system, "no such file or directory"));
  EXPECT_EQ(files.remove_empty_folder(temp.path() / L"missing").error(),
            SetupError(SetupErrorKind::file_system, "no such file or directory"));
  std::filesystem::create_directories(temp.path() / L"full");
  test::write_file(temp.path() / L"full" / L"x", "x");
  EXPECT_EQ(files.remove_empty_folder(temp.path() / L"full").error(),
            SetupError(SetupErrorKind::file_system, "directory not empty"));
  ASSERT_TRUE(files.remove_file(temp.path() / L"full" / L"x"));
  EXPECT_TRUE(files.remove_empty_folder(temp.path() / L"full"));
  EXPECT_FALSE(files.exists(temp.path() / L"full"));
}

TEST(WinFileStoreTest, RenamesFoldersAndReplacesFilesCopiesOverwrite) {
  test::TempFolder temp("file-store");
  WinFileStore files;
  const std::filesystem::path deep = deep_folder(temp.path() / L"staging");
  ASSERT_TRUE(files.create_directories(deep));
  test::write_file(deep / L"f.txt", "new");
  ASSERT_TRUE(files.rename(temp.path() / L"staging", temp.path() / L"app"));
  EXPECT_EQ(files.kind_of(temp.path() / L"staging"), PathKind::missing);
  EXPECT_EQ(files.kind_of(temp.path() / L"app"), PathKind::directory);

  test::write_file(temp.path() / L"setup.exe", "old copy");
  test::write_file(temp.path() / L"setup.exe.new", "new copy");
  ASSERT_TRUE(files.rename(temp.path() / L"setup.exe.new", temp.path() / L"setup.exe"));
  EXPECT_EQ(test::read_file(temp.path() / L"setup.exe"), "new copy");
  EXPECT_EQ(files.kind_of(temp.path() / L"setup.exe.new"), PathKind::missing);

  test::write_file(temp.path() / L"copy.exe", "stale");
  ASSERT_TRUE(files.copy_file(temp.path() / L"setup.exe", temp.path() / L"copy.exe"));
  EXPECT_EQ(test::read_file(temp.path() / L"copy.exe"), "new copy");
  EXPECT_EQ(files.kind_of(temp.path() / L"copy.exe"), PathKind::file);

  EXPECT_EQ(files.rename(temp.path() / L"missing", temp.path() / L"x").error(),
            SetupError(SetupErrorKind::file_system, "no such file or directory"));
}

TEST(WinFileStoreTest, FailuresCarryTheCategoryText) {
  test::TempFolder temp("file-store");
  WinFileStore files;
  const std::filesystem::path missing = temp.path() / L"missing.bin";
  EXPECT_EQ(files.file_size(missing).error(), SetupError(SetupErrorKind::file_system, "no such file or directory"));
  EXPECT_EQ(files.remove_file(missing).error(), SetupError(SetupErrorKind::file_system, "no such file or directory"));
  EXPECT_EQ(files.open_for_reading(missing).error().kind(), SetupErrorKind::file_system);
  EXPECT_FALSE(files.exists(missing));

  // A file where a folder is wanted.
  test::write_file(temp.path() / L"blocker", "x");
  EXPECT_EQ(files.create_directories(temp.path() / L"blocker" / L"sub").error().kind(), SetupErrorKind::file_system);

  // Held open without sharing by another program: the write fails, nothing else.
  const std::filesystem::path held = temp.path() / L"held.bin";
  HANDLE exclusive = ::CreateFileW(held.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(exclusive, INVALID_HANDLE_VALUE);
  EXPECT_EQ(files.open_for_writing(held, WriteMode::append).error(),
            SetupError(SetupErrorKind::file_system, "device or resource busy"));
  ::CloseHandle(exclusive);
}

}  // namespace
}  // namespace setup
