#pragma once

#include <vector>

#include "install/finish_install.h"
#include "registry/legacy_entries.h"

namespace setup {

// The finishing steps on the real system: the earlier generation's installations from the
// registry, processes from Toolhelp, shortcuts through the shell, the uninstall entry.
class SystemFinishing final : public FinishingSystem {
 public:
  Result<std::vector<std::filesystem::path>> scan_legacy_installations() override;
  Result<void> wait_for_clients_to_exit(const std::vector<std::filesystem::path>& folders) override;
  Result<void> remove_legacy_installations() override;
  Result<void> remove_legacy_shortcuts() override;
  Result<void> create_shortcuts(const InstallLayout& layout) override;
  Result<void> write_uninstall_entry(const InstallLayout& layout, std::string_view version) override;
  Result<std::filesystem::path> running_executable() override;
  void append_setup_log(const std::filesystem::path& log_file, std::string_view text) override;

  // Where removal log lines go: the setup log of the install under way.
  void set_log_file(std::filesystem::path log_file) { log_file_ = std::move(log_file); }

 private:
  std::vector<LegacyInstallation> legacy_;
  std::filesystem::path log_file_;
};

}  // namespace setup
