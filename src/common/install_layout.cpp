/*
 * Builds the paths of an installation by joining fixed names from product.h to the given root.
 */
#include "common/install_layout.h"

#include "common/product.h"
#include "common/utf.h"

namespace setup {

InstallLayout layout_for_root(const std::filesystem::path& root) {
  InstallLayout layout;
  layout.root = root;
  layout.app_dir = root / path_from_text(kDisplayName);
  // Built on app_dir, which must be set first; the other paths hang directly from the root.
  layout.app_exe = layout.app_dir / path_from_text(kClientExecutableName);
  layout.staging_dir = root / path_from_text(kStagingFolderName);
  layout.previous_dir = root / path_from_text(kBackupFolderName);
  layout.download_dir = root / path_from_text(kDownloadFolderName);
  layout.setup_exe = root / path_from_text(kSetupCopyName);
  layout.log_file = root / path_from_text(kSetupLogName);
  return layout;
}

}  // namespace setup
