/*
 * Carries out the finishing steps of an install by forwarding them to the free functions that do
 * the work. The one result kept between steps is the list of legacy installations: the scan stores
 * it and the removal goes through it, so the scan has to come first.
 */
#include "pipeline/finishing_system_win.h"

#include <windows.h>

#include <string>

#include "common/file_system_win.h"
#include "install/legacy_removal_win.h"
#include "registry/uninstall_entry_win.h"
#include "shell/client_wait_win.h"
#include "shell/shortcuts_win.h"
#include "startup/setup_logs_win.h"

namespace setup {

Result<std::vector<std::filesystem::path>> SystemFinishing::scan_legacy_installations() {
  legacy_ = TRY(setup::scan_legacy_installations());
  std::vector<std::filesystem::path> folders;
  for (const LegacyInstallation& installation : legacy_) folders.push_back(installation.folder);
  return folders;
}

Result<void> SystemFinishing::wait_for_clients_to_exit(const std::vector<std::filesystem::path>& folders) {
  // The `setup::` is needed: inside the class the plain name finds this method, which would call
  // itself.
  return setup::wait_for_clients_to_exit(folders);
}

Result<void> SystemFinishing::remove_legacy_installations() {
  for (const LegacyInstallation& installation : legacy_) {
    // Messages from the removal go to this object's own `log_file_`, not to a path given by the
    // caller.
    auto removed = remove_legacy_installation(
        installation, [this](std::string_view text) { setup::append_setup_log(log_file_, text); });
    // The first failure ends the loop: installations earlier in the list are already removed,
    // later ones are untouched.
    if (!removed) return removed;
  }
  return {};
}

Result<void> SystemFinishing::remove_legacy_shortcuts() { return setup::remove_legacy_shortcuts(); }

Result<void> SystemFinishing::create_shortcuts(const InstallLayout& layout) { return setup::create_shortcuts(layout); }

Result<void> SystemFinishing::write_uninstall_entry(const InstallLayout& layout, std::string_view version) {
  return setup::write_uninstall_entry(layout, version);
}

Result<std::filesystem::path> SystemFinishing::running_executable() { return running_executable_path(); }

void SystemFinishing::append_setup_log(const std::filesystem::path& log_file, std::string_view text) {
  setup::append_setup_log(log_file, text);
}

}  // namespace setup
