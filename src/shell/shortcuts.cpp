#include "shell/shortcuts.h"

#include "common/product.h"
#include "common/utf.h"

namespace setup {

ShortcutProperties client_shortcut_properties(const InstallLayout& layout) {
  const std::string target = path_text(layout.app_exe);
  return {
      .target = target,
      // Started from a shortcut, the client runs in its own folder, as when the setup starts
      // it; a bare file name leaves the choice to the shell.
      .working_folder = layout.app_exe.has_parent_path() ? path_text(layout.app_exe.parent_path()) : std::string(),
      .description = std::string(kDisplayName),
      .icon_path = target,
      .icon_index = 0,
      .app_user_model_id = std::string(kClientAppUserModelId),
  };
}

std::array<std::filesystem::path, 2> shortcut_file_paths(const std::filesystem::path& desktop,
                                                         const std::filesystem::path& programs) {
  const std::filesystem::path name = path_from_text(kShortcutFileName);
  return {desktop / name, programs / name};
}

}  // namespace setup
