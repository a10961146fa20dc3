#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/command_line_quote.h"
#include "common/file_store.h"
#include "common/setup_error.h"
#include "common/wait_clock.h"
#include "registry/legacy_entries.h"

// Removing the earlier client generation: its own uninstaller first, then what is left of
// its folder, then its entry in the list of installed programs. The order and the waiting
// rule are decided here, portably, against small interfaces; legacy_removal_win supplies
// the Windows side.
namespace setup {

// How often a running uninstaller is looked at, and how long it may run before it is
// ended.
inline constexpr std::chrono::milliseconds kUninstallerPollInterval{250};
inline constexpr std::chrono::milliseconds kUninstallerTimeLimit{180'000};
// The exit code an uninstaller ended for running too long is given.
inline constexpr std::uint32_t kUninstallerTerminatedExitCode = 1;

// The earlier generation's shortcut names, on the Desktop and in the Start-menu Programs
// folder, and its Start-menu folder.
inline constexpr std::string_view kLegacyShortcutName = "Orvane Client.lnk";
inline constexpr std::string_view kLegacyStartMenuFolderName = "Orvane Client";

// A started uninstaller, as far as waiting for it goes.
class UninstallerProcess {
 public:
  virtual ~UninstallerProcess() = default;
  // Whether it has ended; file_system when that cannot be told.
  virtual Result<bool> has_exited() = 0;
  // Ends it with the exit code; a failure is not reported, the wait has failed already.
  virtual void terminate(std::uint32_t exit_code) = 0;
};

class UninstallerLauncher {
 public:
  virtual ~UninstallerLauncher() = default;
  // Whether the path names an existing file (not a folder).
  virtual bool is_file(const std::filesystem::path& path) = 0;
  // Starts the program with exactly these arguments and no working folder of its own;
  // file_system when it cannot be started.
  virtual Result<std::unique_ptr<UninstallerProcess>> start(const std::filesystem::path& program,
                                                            const std::vector<std::string>& arguments) = 0;
};

// Everything a removal acts on.
struct LegacyRemovalSystem {
  FileStore& files;
  UninstallerLauncher& launcher;
  WaitClock& clock;
  // Deletes the installation's entry from the list of installed programs; `registry`.
  std::function<Result<void>(std::string_view key_name)> delete_entry;
  // Appends one line to the setup log; never fails.
  std::function<void(std::string_view text)> log;
};

// "/S", "/currentuser" and "_?={folder}": silent, for the current user, and told which
// folder is its installation (the folder's text exactly as the registry holds it).
std::vector<std::string> legacy_uninstaller_arguments(const LegacyInstallation& installation);

// Looks at the process at once and then after every poll interval. Success as soon as it
// has ended, whatever its exit code; once more than the time limit has passed since
// `started` it is terminated and the wait fails with application_running. A failed look
// is file_system.
Result<void> wait_for_uninstaller(UninstallerProcess& process, WaitClock& clock,
                                  std::chrono::steady_clock::time_point started);

// Runs the installation's uninstaller when it has one that exists, waits for it, deletes
// what is left of the folder, deletes the entry and logs "removed legacy {folder}". The
// first failure ends the removal: a folder that cannot be deleted keeps the entry, so the
// next run finds the installation again.
Result<void> remove_legacy_installation(const LegacyInstallation& installation, LegacyRemovalSystem& system);

// Deletes the earlier generation's two shortcuts and its Start-menu folder. Each deletion
// may fail (most often because there is nothing to delete) without consequence.
void remove_legacy_shortcuts(FileStore& files, const std::filesystem::path& desktop,
                             const std::filesystem::path& programs);

}  // namespace setup
