/*
 * Removes one earlier installation at a time: uninstaller, leftover folder, registry entry, log
 * line. Process, clock, files and registry are reached through LegacyRemovalSystem, so the waiting
 * rule runs on whatever clock it is given.
 */
#include "install/legacy_removal.h"

#include <thread>

#include "common/utf.h"

namespace setup {

std::vector<std::string> legacy_uninstaller_arguments(const LegacyInstallation& installation) {
  // NSIS reads everything after "_?=" as the folder, so this argument stays last. It also keeps
  // the uninstaller from carrying on in a temporary copy, whose end the wait would not see.
  return {"/S", "/currentuser", "_?=" + path_text(installation.folder)};
}

Result<void> wait_for_uninstaller(UninstallerProcess& process, WaitClock& clock,
                                  std::chrono::steady_clock::time_point started) {
  for (;;) {
    const auto exited = TRY(process.has_exited());
    if (exited) return {};
    // The exit test comes first, so a process that ended during the last sleep still counts as
    // success. The comparison is strict: at exactly 180,000 ms the loop sleeps once more, and a
    // look at 180,250 ms terminates.
    if (clock.now() - started > kUninstallerTimeLimit) {
      process.terminate(kUninstallerTerminatedExitCode);
      return fail(SetupErrorKind::application_running);
    }
    clock.sleep_for(kUninstallerPollInterval);
  }
}

Result<void> remove_legacy_installation(const LegacyInstallation& installation, LegacyRemovalSystem& system) {
  if (installation.uninstaller && system.launcher.is_file(*installation.uninstaller)) {
    auto process = TRY(system.launcher.start(*installation.uninstaller, legacy_uninstaller_arguments(installation)));
    const auto started = system.clock.now();
    if (auto waited = wait_for_uninstaller(*process, system.clock, started); !waited) return waited;
  }
  // The uninstaller normally leaves at least its own folder behind, and an installation
  // without one leaves everything.
  if (system.files.exists(installation.folder)) {
    if (auto removed = system.files.remove_tree(installation.folder); !removed) return removed;
  }
  // Reached only once the folder is gone; the log line follows only when the entry is gone too.
  if (auto deleted = system.delete_entry(installation.key_name); !deleted) return deleted;
  system.log(legacy_removed_log_text(installation));
  return {};
}

void remove_legacy_shortcuts(FileStore& files, const std::filesystem::path& desktop,
                             const std::filesystem::path& programs) {
  const std::filesystem::path shortcut = path_from_text(kLegacyShortcutName);
  (void)files.remove_file(desktop / shortcut);
  (void)files.remove_file(programs / shortcut);
  (void)files.remove_tree(programs / path_from_text(kLegacyStartMenuFolderName));
}

}  // namespace setup
