/*
 * Runs the Windows side of the root selection against the real shell folders, the process
 * environment and the file system. Folders that get secured or created lie in a temporary folder,
 * while the default roots are merely computed and compared. Tests that depend on SystemDrive use a
 * fixture that restores it, because the environment is shared by the whole process. The registered
 * location comes from lambdas, so the outcome does not depend on what is installed on the machine.
 */
#include "install/install_root_win.h"

#include <shlobj.h>
#include <windows.h>

#include <gtest/gtest.h>

#include "common/utf.h"
#include "common/win_text_win.h"
#include "install/install_test_support_win.h"

namespace setup {
namespace {

using install_test::TempFolder;
using install_test::write_file;

// The local application data folder through the older shell call.
std::filesystem::path shell_local_app_data() {
  wchar_t buffer[MAX_PATH];
  // An EXPECT, because the ASSERT macros return without a value and do not compile in a function
  // that returns one.
  EXPECT_EQ(::SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, 0, buffer), S_OK);
  return buffer;
}

// Sets SystemDrive for one test and puts the old value back.
class SystemDriveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    wchar_t buffer[64];
    const DWORD length = ::GetEnvironmentVariableW(L"SystemDrive", buffer, 64);
    // On success the length excludes the terminating null, so "C:" gives 2. Zero means there is no
    // value to save, and 64 or more is the size a larger buffer would need, with no usable text in
    // this one.
    if (length > 0 && length < 64) saved_ = std::wstring(buffer, length);
  }
  // A null value deletes the variable, so one that was unset before the test is unset again. This
  // also runs after a failed assertion.
  void TearDown() override { ::SetEnvironmentVariableW(L"SystemDrive", saved_ ? saved_->c_str() : nullptr); }

  // Null unsets the variable. A failed ASSERT leaves just this helper, not the test that called
  // it.
  static void set_system_drive(const wchar_t* value) { ASSERT_TRUE(::SetEnvironmentVariableW(L"SystemDrive", value)); }

 private:
  std::optional<std::wstring> saved_;
};

TEST(KnownFolderPathTest, LocalAppDataIsTheShellFolder) {
  const Result<std::filesystem::path> folder = known_folder_path(FOLDERID_LocalAppData);
  ASSERT_TRUE(folder) << folder.error().text();
  EXPECT_EQ(*folder, shell_local_app_data());
  EXPECT_TRUE(folder->is_absolute());
  EXPECT_TRUE(std::filesystem::is_directory(*folder));
}

TEST(KnownFolderPathTest, UnknownFolderIsFileSystemWithTheSystemText) {
  const KNOWNFOLDERID unknown = {0x6b0b5a1e, 0x71d2, 0x4c3e, {0x9a, 0x40, 0x2f, 0x11, 0x5e, 0x8d, 0x07, 0xc3}};
  PWSTR unused = nullptr;
  // The expected code is asked from the system instead of being written down here. The pointer is
  // freed even after a failure, as the shell function requires.
  const HRESULT expected = ::SHGetKnownFolderPath(unknown, 0, nullptr, &unused);
  ::CoTaskMemFree(unused);
  ASSERT_TRUE(FAILED(expected));

  const Result<std::filesystem::path> folder = known_folder_path(unknown);
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error(), SetupError(SetupErrorKind::file_system, system_error_text(static_cast<DWORD>(expected))));
  // Both sides of the comparison above use system_error_text, so they would also agree on a text
  // without a system message; this line rules that out.
  EXPECT_FALSE(folder.error().detail().starts_with("error ")) << "the system has a text for " << std::hex << expected;
}

TEST_F(SystemDriveTest, DefaultRootCandidates) {
  const std::filesystem::path local_root = shell_local_app_data() / "OrvaneKell";
  struct Row {
    const wchar_t* system_drive;  // null: unset
    std::vector<std::filesystem::path> expected;
  };
  // The rows mirror the portable ones but pass through the real environment variable. The expected
  // list does not depend on whether a drive d: exists.
  const Row rows[] = {
      {L"C:", {L"C:\\OrvaneKell", local_root}},
      {L"d:", {L"d:\\OrvaneKell", local_root}},
      {L"C:\\", {local_root}},
      {L"1:", {local_root}},
      {L"\xD800:", {local_root}},  // an unpaired surrogate is not a letter
      {nullptr, {local_root}},
  };
  for (const Row& row : rows) {
    set_system_drive(row.system_drive);
    EXPECT_EQ(default_root_candidates(), row.expected) << (row.system_drive ? from_wide(row.system_drive) : "unset");
  }
}

TEST(RegisteredDirectoryTest, OnlyAnExistingDirectoryCounts) {
  TempFolder temp;
  const std::filesystem::path folder = temp.path() / "Orvane Kell";
  const std::filesystem::path file = temp.path() / "file";
  std::filesystem::create_directory(folder);
  write_file(file, "x");
  struct Row {
    std::optional<std::filesystem::path> registered;
    std::optional<std::filesystem::path> expected;
  };
  // A location that is gone, is a file or is an empty path is treated like no registration at all.
  const Row rows[] = {
      {folder, folder},
      {std::nullopt, std::nullopt},
      {temp.path() / "removed", std::nullopt},
      {file, std::nullopt},
      {std::filesystem::path(), std::nullopt},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(registered_directory([&] { return row.registered; }), row.expected)
        << (row.registered ? path_text(*row.registered) : "none");
  }
  // Asking about a missing directory must not create it.
  EXPECT_FALSE(std::filesystem::exists(temp.path() / "removed"));
}

TEST(ResolveInstallRootWinTest, ExplicitRootIsSecuredWithoutAskingForTheRegisteredOne) {
  TempFolder temp;
  // Neither "Games" nor the folder below it exists yet, so securing the root has to create the
  // parent too.
  const std::filesystem::path chosen = temp.path() / "Games" / "OrvaneKell";
  int registry_reads = 0;
  const Result<std::filesystem::path> root = resolve_install_root(chosen, [&] {
    ++registry_reads;
    // Offers a directory that exists, so the result would differ if the registered location were
    // preferred.
    return std::optional(temp.path());
  });
  ASSERT_TRUE(root) << root.error().text();
  EXPECT_EQ(*root, chosen);
  EXPECT_TRUE(std::filesystem::is_directory(chosen));
  EXPECT_EQ(registry_reads, 0);
}

TEST(ResolveInstallRootWinTest, RegisteredDirectoryIsSecured) {
  TempFolder temp;
  const std::filesystem::path registered = temp.path() / "Orvane";
  std::filesystem::create_directory(registered);
  const Result<std::filesystem::path> root =
      resolve_install_root(std::nullopt, [&] { return std::optional(registered); });
  ASSERT_TRUE(root) << root.error().text();
  EXPECT_EQ(*root, registered);
}

TEST(ResolveInstallRootWinTest, FileAsExplicitRootIsFinal) {
  TempFolder temp;
  const std::filesystem::path file = temp.path() / "OrvaneKell";
  write_file(file, "x");
  // The root check refuses a file as untrusted, and the error is returned without moving on to the
  // default roots.
  const Result<std::filesystem::path> root = resolve_install_root(file, [] { return std::nullopt; });
  ASSERT_FALSE(root);
  EXPECT_EQ(root.error(), SetupError(SetupErrorKind::root_untrusted));
}

// Falling back from a stale registered location to the defaults would secure, and so
// create, the real default roots; the portable tests cover that branch instead. The
// proposed root shows it without touching the disk.
TEST_F(SystemDriveTest, ProposedRootSkipsAStaleRegisteredLocationAndCreatesNothing) {
  TempFolder temp;
  const std::filesystem::path stale = temp.path() / "removed";
  set_system_drive(L"C:");
  // The machine may have a real installation there, so the test compares the state before and
  // after instead of expecting the folder to be absent.
  const bool default_root_existed = std::filesystem::exists(L"C:\\OrvaneKell");

  EXPECT_EQ(proposed_install_root(std::nullopt, [&] { return std::optional(stale); }),
            std::filesystem::path(L"C:\\OrvaneKell"));
  EXPECT_EQ(std::filesystem::exists(L"C:\\OrvaneKell"), default_root_existed);
  EXPECT_FALSE(std::filesystem::exists(stale));

  const std::filesystem::path registered = temp.path() / "Orvane";
  std::filesystem::create_directory(registered);
  // Once the directory exists, the registered location wins over the drive root that was proposed
  // above.
  EXPECT_EQ(proposed_install_root(std::nullopt, [&] { return std::optional(registered); }), registered);

  // Without a system drive the local application data folder becomes the first candidate.
  set_system_drive(nullptr);
  EXPECT_EQ(proposed_install_root(std::nullopt, [] { return std::nullopt; }), shell_local_app_data() / "OrvaneKell");
}

}  // namespace
}  // namespace setup
