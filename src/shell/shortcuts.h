#pragma once

#include <array>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/install_layout.h"

namespace setup {

// The application identity every shortcut carries, so the taskbar groups the running
// client with its pinned shortcut. It must never change between versions.
inline constexpr std::string_view kClientAppUserModelId = "com.orvanekell.client";
inline constexpr std::string_view kShortcutFileName = "Orvane Kell.lnk";

// What one shortcut to the client holds. Texts are UTF-8; no arguments are ever given.
struct ShortcutProperties {
  std::string target;
  std::string working_folder;
  std::string description;
  std::string icon_path;
  int icon_index = 0;
  std::string app_user_model_id;

  friend bool operator==(const ShortcutProperties&, const ShortcutProperties&) = default;
};

ShortcutProperties client_shortcut_properties(const InstallLayout& layout);

// The shortcut files in the order they are created: on the desktop, then directly in the
// Start menu's Programs folder.
std::array<std::filesystem::path, 2> shortcut_file_paths(const std::filesystem::path& desktop,
                                                         const std::filesystem::path& programs);

}  // namespace setup
