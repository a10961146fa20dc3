#pragma once

#include <string_view>

#include "common/product_version.h"

// Names of the product and of everything it puts on disk, in the registry and on the wire.
namespace setup {

inline constexpr std::string_view kProductVersion = SETUP_VERSION_TEXT;
inline constexpr std::string_view kUserAgent = "OrvaneKellSetup/" SETUP_VERSION_TEXT;

inline constexpr std::string_view kDisplayName = "Orvane Kell";
inline constexpr std::string_view kPublisherName = "Orvane Kell";
inline constexpr std::string_view kProductFolderName = "OrvaneKell";

// The install tree under its root.
inline constexpr std::string_view kClientExecutableName = "Orvane Kell.exe";
inline constexpr std::string_view kSetupCopyName = "OrvaneKellSetup.exe";
inline constexpr std::string_view kSetupLogName = "setup.log";
inline constexpr std::string_view kStagingFolderName = ".staging";
inline constexpr std::string_view kBackupFolderName = ".previous";
inline constexpr std::string_view kDownloadFolderName = ".download";
// Under the install folder of custom directory mode, when no user-data folder is given.
inline constexpr std::string_view kUserDataFolderName = "UserData";

// In the user's temporary folder.
inline constexpr std::string_view kArgumentsLogName = "OrvaneKellSetup-arguments.log";
inline constexpr std::string_view kCrashLogName = "OrvaneKellSetup-panic.log";
// The uninstaller's copy of itself: the prefix, the starting process's id in decimal, the
// suffix.
inline constexpr std::string_view kTemporaryUninstallerPrefix = "OrvaneKellUninstall-";
inline constexpr std::string_view kTemporaryUninstallerSuffix = ".exe";

// Under HKEY_CURRENT_USER: this product's entry in the list of installed programs.
inline constexpr std::string_view kUninstallKeyPath =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\OrvaneKell";

}  // namespace setup
