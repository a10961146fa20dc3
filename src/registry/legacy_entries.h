#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// The earlier client generation as its entries in the current user's list of installed
// programs show it. Deciding what an entry is happens here, portably; reading the registry
// happens in legacy_entries_win.
namespace setup {

// Under HKEY_CURRENT_USER: the list of installed programs that holds both our own entry
// and the earlier generation's.
inline constexpr std::string_view kUninstallListPath = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
// Our own entry's name in that list; never taken for the earlier generation, whatever it
// holds.
inline constexpr std::string_view kOwnUninstallKeyName = "OrvaneKell";
// The earlier generation's folder below LocalAppData.
inline constexpr std::string_view kLegacyFolderBelowLocalAppData = "Programs\\orvane-client";

// One installation of the earlier generation, in the order the scan found it.
struct LegacyInstallation {
  // Its subkey under kUninstallListPath.
  std::string key_name;
  // Exactly as the registry names it, not normalised: its uninstaller is given this text.
  std::filesystem::path folder;
  // Only when the entry's uninstall command names a program inside `folder`: nothing
  // found elsewhere is ever started.
  std::optional<std::filesystem::path> uninstaller;

  friend bool operator==(const LegacyInstallation&, const LegacyInstallation&) = default;
};

// What one entry of the list holds, as far as the decision needs it.
struct UninstallListEntry {
  std::string key_name;
  std::optional<std::string> install_location;
  std::optional<std::string> uninstall_string;
};

// The program an uninstall command line starts: the text between the first pair of
// double quotes when it begins with one (nothing without the closing quote), otherwise the
// text up to the first Unicode white space, after trimming white space at both ends. An
// unquoted path with blanks is therefore cut at its first blank, as the command line
// reads. Nothing when that leaves an empty text.
std::optional<std::filesystem::path> uninstall_command_executable(std::string_view command_line);

// "{LocalAppData}\Programs\orvane-client", with LocalAppData's trailing backslashes
// removed; the text every entry's folder is compared with.
std::string expected_legacy_folder_text(const std::filesystem::path& local_app_data);

// The installation an entry describes, or nothing when it is not the earlier generation:
// its InstallLocation, else the folder of its uninstall program, must be the expected
// folder (ASCII case and trailing backslashes aside), and our own entry never counts.
std::optional<LegacyInstallation> legacy_installation_from_entry(const UninstallListEntry& entry,
                                                                 std::string_view expected_folder_text);

// The setup-log line written once an installation is gone.
std::string legacy_removed_log_text(const LegacyInstallation& installation);

}  // namespace setup
