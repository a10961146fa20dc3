/*
 * Runs the Windows side of the removal against real folders, real registry keys and real
 * processes. The fixture plants an installation, a look-alike and our own entry; its tests scan
 * for installations, remove what the scan returned and check what is left. A small probe program
 * plays the uninstaller and writes its arguments and current folder to a record file, which shows
 * whether and how it was started. It learns the file's name from an environment variable inherited
 * at the start, so the variable must be set before the launch. The launcher tests use the same
 * probe without the fixture.
 */
#include "install/legacy_removal_win.h"

#include <shlobj.h>

#include <gtest/gtest.h>

#include "common/utf.h"
#include "common/win_text_win.h"
#include "install/install_root_win.h"
#include "registry/registry_test_support_win.h"
#include "support/temp_folder.h"

namespace setup {
namespace {

using test::kUninstallList;
using test::RawValue;
using test::utf16_bytes;

// This key and the next two share the prefix that scan_planted() filters by; the own key lacks it,
// so its survival is checked directly in the registry.
const std::wstring kClientKey = L"OrvaneKellSetupTests Legacy Client";
const std::wstring kClimbKey = L"OrvaneKellSetupTests Legacy Climb";
const std::wstring kBetaKey = L"OrvaneKellSetupTests Legacy Beta";
const std::wstring kOwnKey = L"OrvaneKell";

std::filesystem::path known_folder(const KNOWNFOLDERID& id) {
  Result<std::filesystem::path> folder = known_folder_path(id);
  // Throws because the callers are member initialisers of the fixture, where an ASSERT has no
  // function to return from.
  if (!folder) throw std::runtime_error(folder.error().text());
  return *folder;
}

std::filesystem::path probe_program() {
  wchar_t self[MAX_PATH];
  ::GetModuleFileNameW(nullptr, self, MAX_PATH);
  // The probe is expected beside the test executable, whatever the current folder is.
  return std::filesystem::path(self).parent_path() / LEGACY_PROBE_NAME;
}

// Needed for the expected record: a child started without a folder of its own inherits this one.
std::filesystem::path current_folder() {
  wchar_t folder[MAX_PATH];
  ::GetCurrentDirectoryW(MAX_PATH, folder);
  return folder;
}

void plant_text(const std::wstring& key, const std::wstring& name, const std::wstring& text) {
  // A failed ASSERT leaves only this helper. The calling test is marked as failed but goes on.
  ASSERT_EQ(test::set_raw(kUninstallList + key, name, RawValue{REG_SZ, utf16_bytes(text)}), ERROR_SUCCESS);
}

// The earlier generation as it lies on a real system: its folder under LocalAppData with
// its uninstaller and data, its entry in the list of installed programs and its shortcuts.
// Our own entry (these tests hold its lock) and a look-alike product are planted beside it.
class LegacyRemovalWinTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folders are the user's own and not temporary, so leftovers of an aborted run could still
    // lie there.
    clean_up();
    folder_ = local_app_data_ / L"Programs" / L"orvane-client";
    // Begins with the whole text of the client's folder, so comparing paths by plain text prefix
    // would take the look-alike for part of it.
    beta_folder_ = local_app_data_ / L"Programs" / L"orvane-client-beta";
    std::filesystem::create_directories(folder_ / L"resources");
    std::filesystem::create_directories(beta_folder_);
    test::write_file(folder_ / L"resources" / L"app.pak", "data");
    test::write_file(beta_folder_ / L"Orvane Client Beta.exe", "MZ");
    ::SetEnvironmentVariableW(L"LEGACY_PROBE_RECORD", record_.c_str());
    ::SetEnvironmentVariableW(L"LEGACY_PROBE_HANG", nullptr);

    plant_text(kBetaKey, L"DisplayName", L"Orvane Client Beta");
    plant_text(kBetaKey, L"InstallLocation", beta_folder_.native());
    plant_text(kBetaKey, L"UninstallString", L"\"" + (beta_folder_ / L"Orvane Client Beta.exe").native() + L"\"");
    // Points our own entry at the earlier folder, so choosing entries by location alone would
    // delete it too.
    plant_text(kOwnKey, L"InstallLocation", folder_.native());
  }
  void TearDown() override {
    // Runs after failed tests as well, so a removal that stopped halfway leaves nothing behind for
    // the next test.
    clean_up();
    ::SetEnvironmentVariableW(L"LEGACY_PROBE_RECORD", nullptr);
  }

  void clean_up() {
    for (const std::wstring& key : {kClientKey, kClimbKey, kBetaKey, kOwnKey}) test::remove_key(kUninstallList + key);
    std::error_code ignored;
    // The paths are spelled out because the first call comes before SetUp() has set folder_ and
    // beta_folder_. Errors are ignored, as a test may already have removed any of this.
    std::filesystem::remove_all(local_app_data_ / L"Programs" / L"orvane-client", ignored);
    std::filesystem::remove_all(local_app_data_ / L"Programs" / L"orvane-client-beta", ignored);
    for (const auto& file : shortcut_files()) std::filesystem::remove_all(file, ignored);
  }

  // The last item is a folder, which is why clean_up() deletes these with remove_all.
  std::vector<std::filesystem::path> shortcut_files() const {
    return {desktop_ / L"Orvane Client.lnk", desktop_ / L"Orvane Client Beta.lnk", programs_ / L"Orvane Client.lnk",
            programs_ / L"Orvane Client"};
  }

  // The entry the earlier generation writes for itself.
  void plant_client_entry(const std::wstring& key, const std::filesystem::path& uninstaller) {
    plant_text(key, L"DisplayName", L"Orvane Client");
    plant_text(key, L"DisplayVersion", L"0.39.2");
    plant_text(key, L"Publisher", L"Orvane");
    plant_text(key, L"InstallLocation", folder_.native());
    // The path is quoted and followed by a switch, so the scan has to separate the program from
    // its arguments to get a usable path.
    plant_text(key, L"UninstallString", L"\"" + uninstaller.native() + L"\" /currentuser");
    plant_text(key, L"QuietUninstallString", L"\"" + uninstaller.native() + L"\" /currentuser /S");
  }

  // Only what this test planted: the prefix's list may hold others' entries.
  static std::vector<LegacyInstallation> scan_planted() {
    Result<std::vector<LegacyInstallation>> scanned = scan_legacy_installations();
    // EXPECT and not ASSERT, since ASSERT cannot be used in a function that returns a value; a
    // failed scan then goes on with an empty list.
    EXPECT_TRUE(scanned);
    std::vector<LegacyInstallation> planted;
    for (LegacyInstallation& installation : scanned.value_or(std::vector<LegacyInstallation>{})) {
      if (installation.key_name.starts_with("OrvaneKellSetupTests")) planted.push_back(std::move(installation));
    }
    return planted;
  }

  const std::filesystem::path local_app_data_ = known_folder(FOLDERID_LocalAppData);
  const std::filesystem::path desktop_ = known_folder(FOLDERID_Desktop);
  const std::filesystem::path programs_ = known_folder(FOLDERID_Programs);
  std::filesystem::path folder_;
  std::filesystem::path beta_folder_;
  test::TempFolder temp_{"legacy-removal-win"};
  // Initialised from temp_, so it must stay declared after it.
  const std::filesystem::path record_ = temp_.path() / L"probe-record.txt";
  std::vector<std::string> log_;
  // Holds a pointer to this fixture and appends to its log_, so it must not be used beyond the
  // fixture's life.
  const std::function<void(std::string_view)> log_sink_ = [this](std::string_view text) { log_.emplace_back(text); };
};

TEST_F(LegacyRemovalWinTest, RunsTheOwnUninstallerAndRemovesEverythingOfTheEarlierGeneration) {
  const std::filesystem::path uninstaller = folder_ / L"Uninstall Orvane Client.exe";
  std::filesystem::copy_file(probe_program(), uninstaller);
  plant_client_entry(kClientKey, uninstaller);
  for (const auto& file : {desktop_ / L"Orvane Client.lnk", desktop_ / L"Orvane Client Beta.lnk",
                           programs_ / L"Orvane Client.lnk", programs_ / L"Orvane Client" / L"Uninstall.lnk"}) {
    // Creates the "Orvane Client" program group that the last shortcut lies in.
    std::filesystem::create_directories(file.parent_path());
    test::write_file(file, "link");
  }

  const std::vector<LegacyInstallation> found = scan_planted();
  // The look-alike carries the planted prefix as well, so its absence here shows that the scan
  // itself passed over it.
  ASSERT_EQ(found, (std::vector<LegacyInstallation>{{from_wide(kClientKey), folder_, uninstaller}}));
  ASSERT_TRUE(remove_legacy_installation(found[0], log_sink_));

  const std::string folder_text = path_text(folder_);
  // The switches come in the removal's own order, /S first, and not as in the planted
  // QuietUninstallString. The current folder is the test's and not the one being removed, which
  // Windows would keep in use while the process runs.
  EXPECT_EQ(test::read_file(record_),
            "cwd=" + path_text(current_folder()) + "\narg=/S\narg=/currentuser\narg=_?=" + folder_text + "\n");
  // Also shows that the wait worked: Windows does not delete the file of a program that is still
  // running.
  EXPECT_FALSE(std::filesystem::exists(folder_));
  EXPECT_FALSE(test::key_exists(kUninstallList + kClientKey));
  EXPECT_EQ(log_, (std::vector<std::string>{"removed legacy " + folder_text}));

  // A separate call, because removing the installation does not include the shortcuts.
  ASSERT_TRUE(remove_legacy_shortcuts());
  EXPECT_FALSE(std::filesystem::exists(desktop_ / L"Orvane Client.lnk"));
  EXPECT_FALSE(std::filesystem::exists(programs_ / L"Orvane Client.lnk"));
  EXPECT_FALSE(std::filesystem::exists(programs_ / L"Orvane Client"));

  // The look-alike product and our own entry are untouched, and nothing is found again.
  EXPECT_TRUE(std::filesystem::exists(desktop_ / L"Orvane Client Beta.lnk"));
  EXPECT_TRUE(std::filesystem::exists(beta_folder_ / L"Orvane Client Beta.exe"));
  EXPECT_TRUE(test::key_exists(kUninstallList + kBetaKey));
  EXPECT_TRUE(test::key_exists(kUninstallList + kOwnKey));
  EXPECT_TRUE(scan_planted().empty());
}

// A program outside the folder is never started, whether named directly or through ".."
// (which Windows would resolve to the same program); the folder and entries still go.
TEST_F(LegacyRemovalWinTest, NeverStartsAnUninstallerOutsideTheFolder) {
  const std::filesystem::path outside = temp_.path() / L"Uninstall Orvane Client.exe";
  std::filesystem::copy_file(probe_program(), outside);
  // With the temporary folder at Local\Temp\x and the client at Local\Programs\orvane-client this
  // gives ..\..\Temp\x\Uninstall Orvane Client.exe. It would be empty if the two were on different
  // drives.
  const std::filesystem::path relative = outside.lexically_relative(folder_);
  ASSERT_FALSE(relative.empty());
  // Makes sure the climbing path really reaches the probe; otherwise the uninstaller could be
  // dropped merely for not existing.
  ASSERT_TRUE(std::filesystem::exists(folder_ / relative));
  plant_client_entry(kClientKey, outside);
  plant_client_entry(kClimbKey, folder_ / relative);

  const std::vector<LegacyInstallation> found = scan_planted();
  // Both entries are still reported, only without an uninstaller, so that their removal can go
  // ahead.
  ASSERT_EQ(found, (std::vector<LegacyInstallation>{{from_wide(kClientKey), folder_, std::nullopt},
                                                    {from_wide(kClimbKey), folder_, std::nullopt}}));
  // Both entries name the same folder. The first pass removes it, and the second must still
  // succeed and delete its own entry.
  for (const LegacyInstallation& installation : found) {
    ASSERT_TRUE(remove_legacy_installation(installation, log_sink_));
  }
  // The probe creates this file as soon as it runs with the variable set, so its absence proves
  // that neither path was started.
  EXPECT_FALSE(std::filesystem::exists(record_));
  EXPECT_FALSE(std::filesystem::exists(folder_));
  EXPECT_FALSE(test::key_exists(kUninstallList + kClientKey));
  EXPECT_FALSE(test::key_exists(kUninstallList + kClimbKey));
  EXPECT_EQ(log_, std::vector<std::string>(2, "removed legacy " + path_text(folder_)));
}

// Three minutes pass in one step per look.
class JumpingClock final : public WaitClock {
 public:
  std::chrono::steady_clock::time_point now() override { return now_; }
  void sleep_for(std::chrono::milliseconds) override {
    ::Sleep(1);
    // With looks at 0, 1, 2 and 3 minutes, the one at 3 is exactly on the limit and still allows a
    // running process; the one at 4 ends it.
    now_ += std::chrono::minutes(1);
  }

 private:
  std::chrono::steady_clock::time_point now_{};
};

TEST(WinUninstallerLauncherTest, AnUninstallerPastTheLimitIsEndedWithExitCodeOne) {
  test::TempFolder temp("legacy-launcher");
  const std::filesystem::path record = temp.path() / L"record.txt";
  ::SetEnvironmentVariableW(L"LEGACY_PROBE_RECORD", record.c_str());
  ::SetEnvironmentVariableW(L"LEGACY_PROBE_HANG", L"1");
  WinUninstallerLauncher launcher;
  // The child gets its copy of the environment here. Both variables are cleared before the first
  // ASSERT, so an early return cannot leave them set for later tests.
  auto process = launcher.start(probe_program(), {"/S"});
  ::SetEnvironmentVariableW(L"LEGACY_PROBE_HANG", nullptr);
  ::SetEnvironmentVariableW(L"LEGACY_PROBE_RECORD", nullptr);
  ASSERT_TRUE(process);

  JumpingClock clock;
  const Result<void> waited = wait_for_uninstaller(**process, clock, clock.now());
  ASSERT_FALSE(waited);
  EXPECT_EQ(waited.error().kind(), SetupErrorKind::application_running);
  // The interface offers no handle, so the cast relies on this launcher creating
  // WinUninstallerProcess objects.
  const HANDLE handle = static_cast<WinUninstallerProcess&>(**process).handle();
  // Ending a process takes effect with a delay. Without this wait the exit code could still read
  // as STILL_ACTIVE.
  ASSERT_EQ(::WaitForSingleObject(handle, 10'000), WAIT_OBJECT_0);
  DWORD exit_code = 0;
  ASSERT_TRUE(::GetExitCodeProcess(handle, &exit_code));
  // The probe itself returns 0 or 3, so a 1 can only come from the termination.
  EXPECT_EQ(exit_code, 1u);
}

// The command line is read back by the program's own C runtime, not by our splitting.
TEST(WinUninstallerLauncherTest, ArgumentsArriveExactlyAsGiven) {
  test::TempFolder temp("legacy-launcher");
  const std::filesystem::path program = temp.path() / L"Uninstall Orvane Client.exe";
  std::filesystem::copy_file(probe_program(), program);
  const std::filesystem::path record = temp.path() / L"record.txt";
  ::SetEnvironmentVariableW(L"LEGACY_PROBE_RECORD", record.c_str());
  // Covers a trailing backslash inside quotes, an inner quote, an empty argument in the middle,
  // and text outside ASCII with a space and two final backslashes.
  const std::vector<std::string> arguments = {"/S", "/currentuser", "_?=C:\\Users\\Ay Bee\\orvane-client\\", "a\"b",
                                              "",   "\xC3\xA7 \\\\"};
  WinUninstallerLauncher launcher;
  auto process = launcher.start(program, arguments);
  ::SetEnvironmentVariableW(L"LEGACY_PROBE_RECORD", nullptr);
  ASSERT_TRUE(process);
  // The record is complete only once the probe has ended, so it must not be read before this.
  ASSERT_EQ(::WaitForSingleObject(static_cast<WinUninstallerProcess&>(**process).handle(), 10'000), WAIT_OBJECT_0);
  EXPECT_TRUE(*(*process)->has_exited());

  std::string expected = "cwd=" + path_text(current_folder()) + "\n";
  // The empty argument has to appear as a bare "arg=" line; if it were lost, the record would be
  // one line short.
  for (const std::string& argument : arguments) expected += "arg=" + argument + "\n";
  EXPECT_EQ(test::read_file(record), expected);
}

TEST(WinUninstallerLauncherTest, WhatCannotBeStartedIsFileSystem) {
  test::TempFolder temp("legacy-launcher");
  const std::filesystem::path not_a_program = temp.path() / L"Uninstall.exe";
  test::write_file(not_a_program, "not a program");
  WinUninstallerLauncher launcher;
  // is_file() looks only at the kind of the path and not at the content, so a file that is no
  // program passes it and the failure has to come from start().
  EXPECT_TRUE(launcher.is_file(not_a_program));
  EXPECT_FALSE(launcher.is_file(temp.path()));
  EXPECT_FALSE(launcher.is_file(temp.path() / L"missing.exe"));
  for (const auto& program : {not_a_program, temp.path() / L"missing.exe"}) {
    const auto process = launcher.start(program, {"/S"});
    ASSERT_FALSE(process) << program;
    EXPECT_EQ(process.error().kind(), SetupErrorKind::file_system);
  }
}

}  // namespace
}  // namespace setup
