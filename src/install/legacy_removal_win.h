#pragma once

#include <windows.h>

#include <functional>
#include <string_view>
#include <vector>

#include "common/scoped_resource_win.h"
#include "install/legacy_removal.h"

// The earlier client generation's removal on Windows: the finishing sequence of an install
// scans, removes each installation in scan order, then cleans up the shortcuts.
namespace setup {

// The installations found in the current user's list of installed programs whose folder
// is LocalAppData's "Programs\orvane-client". file_system only when LocalAppData cannot be
// determined.
Result<std::vector<LegacyInstallation>> scan_legacy_installations();

// Removes one installation (see the portable remove_legacy_installation); `log` receives
// the "removed legacy {folder}" line for the setup log.
Result<void> remove_legacy_installation(const LegacyInstallation& installation,
                                        const std::function<void(std::string_view text)>& log);

// Deletes the earlier generation's shortcuts; file_system only when the Desktop or the
// Start-menu Programs folder cannot be determined.
Result<void> remove_legacy_shortcuts();

// A started process, looked at without waiting.
class WinUninstallerProcess final : public UninstallerProcess {
 public:
  explicit WinUninstallerProcess(ScopedHandle process) : process_(std::move(process)) {}
  Result<bool> has_exited() override;
  void terminate(std::uint32_t exit_code) override;
  HANDLE handle() const { return process_.get(); }

 private:
  ScopedHandle process_;
};

// Starts programs with CreateProcessW: the program's path given apart from the command line
// (so nothing is searched for), no handles inherited, the caller's working folder.
class WinUninstallerLauncher final : public UninstallerLauncher {
 public:
  bool is_file(const std::filesystem::path& path) override;
  Result<std::unique_ptr<UninstallerProcess>> start(const std::filesystem::path& program,
                                                    const std::vector<std::string>& arguments) override;
};

}  // namespace setup
