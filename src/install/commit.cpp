#include "install/commit.h"

#include "common/custom_directories.h"
#include "common/utf.h"

namespace setup {

Result<void> restore_interrupted_swap(const InstallLayout& layout, FileStore& files) {
  if (files.exists(layout.app_dir) || !files.exists(layout.previous_dir)) return {};
  return files.rename(layout.previous_dir, layout.app_dir);
}

Result<void> commit_staged_files(const InstallLayout& layout, FileStore& files) {
  if (auto restored = restore_interrupted_swap(layout, files); !restored) return restored;
  if (files.exists(layout.previous_dir)) {
    if (auto removed = files.remove_tree(layout.previous_dir); !removed) return removed;
  }

  if (files.exists(layout.app_dir)) {
    if (auto moved = files.rename(layout.app_dir, layout.previous_dir); !moved) return moved;
    if (auto swapped = files.rename(layout.staging_dir, layout.app_dir); !swapped) {
      (void)files.rename(layout.previous_dir, layout.app_dir);  // best effort; the error is the swap's
      return swapped;
    }
  } else if (auto swapped = files.rename(layout.staging_dir, layout.app_dir); !swapped) {
    return swapped;
  }

  // The next run removes a backup whose deletion fails now.
  if (files.exists(layout.previous_dir)) (void)files.remove_tree(layout.previous_dir);
  return {};
}

Result<void> install_setup_copy(const InstallLayout& layout, const std::filesystem::path& running_exe,
                                FileStore& files) {
  // Started from the setup copy itself: through the path it was installed under, or another
  // name for that file (an 8.3 short name, a path typed with doubled separators).
  if (same_path_components(running_exe, layout.setup_exe) || files.same_file(running_exe, layout.setup_exe)) {
    return {};
  }
  std::filesystem::path fresh = layout.setup_exe;
  fresh.replace_extension(path_from_text(".exe.new"));
  if (auto copied = files.copy_file(running_exe, fresh); !copied) return copied;
  // One replacing rename, never a deletion first: the uninstall entry names setup_exe, and
  // there must be no moment without a complete copy there.
  return files.rename(fresh, layout.setup_exe);
}

}  // namespace setup
