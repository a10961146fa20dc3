#pragma once

#include <filesystem>
#include <string>

namespace setup {

// Every path of an installation, derived from its root. The field order is fixed:
// the uninstaller removes the paths after `app_exe` in this order.
struct InstallLayout {
  std::filesystem::path root;
  std::filesystem::path app_dir;
  std::filesystem::path app_exe;
  std::filesystem::path staging_dir;
  std::filesystem::path previous_dir;
  std::filesystem::path download_dir;
  std::filesystem::path setup_exe;
  std::filesystem::path log_file;

  friend bool operator==(const InstallLayout&, const InstallLayout&) = default;
};

// Pure path joining; touches no disk.
InstallLayout layout_for_root(const std::filesystem::path& root);

// What a successful install leaves: the version and every path of the installation.
struct InstallOutcome {
  std::string version;
  InstallLayout layout;

  friend bool operator==(const InstallOutcome&, const InstallOutcome&) = default;
};

}  // namespace setup
