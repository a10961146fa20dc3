/*
 * Connects the portable removal of an earlier installation to Windows. The scan looks up
 * LocalAppData and matches the registry entries against the folder expected there. Removal builds
 * a file store, launcher and clock for one call and hands them to the portable routine; the
 * launcher's start() returns a process object that can be polled or ended.
 */
#include "install/legacy_removal_win.h"

#include <shlobj.h>

#include "common/file_store_win.h"
#include "common/file_system_win.h"
#include "common/utf.h"
#include "common/win_text_win.h"
#include "install/install_root_win.h"
#include "registry/legacy_entries_win.h"

namespace setup {

Result<bool> WinUninstallerProcess::has_exited() {
  // A timeout of zero makes this a poll. A failed wait comes back as an error, so it is not
  // mistaken for a process that still runs.
  switch (::WaitForSingleObject(process_.get(), 0)) {
    case WAIT_OBJECT_0:
      return true;
    case WAIT_TIMEOUT:
      return false;
    default:
      return last_file_system_failure();
  }
}

// TerminateProcess returns before the process is gone and its result is dropped here, so only
// has_exited() can tell that it ended.
void WinUninstallerProcess::terminate(std::uint32_t exit_code) { ::TerminateProcess(process_.get(), exit_code); }

bool WinUninstallerLauncher::is_file(const std::filesystem::path& path) {
  const std::optional<DWORD> attributes = path_attributes(path);
  // A path without attributes, such as a missing one, counts as no file.
  return attributes && (*attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

Result<std::unique_ptr<UninstallerProcess>> WinUninstallerLauncher::start(const std::filesystem::path& program,
                                                                          const std::vector<std::string>& arguments) {
  const std::wstring application = to_wide(path_text(program));
  // CreateProcessW may write into the command line, so it gets a buffer of its own.
  std::wstring command_line = to_wide(program_command_line(program, arguments));
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION info{};
  if (!::CreateProcessW(application.c_str(), command_line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &info)) {
    return last_file_system_failure();
  }
  ::CloseHandle(info.hThread);
  return std::make_unique<WinUninstallerProcess>(ScopedHandle(info.hProcess));
}

Result<std::vector<LegacyInstallation>> scan_legacy_installations() {
  const auto local_app_data = TRY(known_folder_path(FOLDERID_LocalAppData));
  return scan_legacy_entries(expected_legacy_folder_text(local_app_data));
}

Result<void> remove_legacy_installation(const LegacyInstallation& installation,
                                        const std::function<void(std::string_view text)>& log) {
  WinFileStore files;
  WinUninstallerLauncher launcher;
  SteadyWaitClock clock;
  LegacyRemovalSystem system{files, launcher, clock, delete_legacy_entry, log};
  // The type of the second argument picks the portable overload, so this does not call itself.
  return remove_legacy_installation(installation, system);
}

Result<void> remove_legacy_shortcuts() {
  // Both folders are looked up before anything is deleted, so a failed lookup leaves the shortcuts
  // in both places.
  const auto desktop = TRY(known_folder_path(FOLDERID_Desktop));
  const auto programs = TRY(known_folder_path(FOLDERID_Programs));
  WinFileStore files;
  remove_legacy_shortcuts(files, desktop, programs);
  return {};
}

}  // namespace setup
