/*
 * Derives a layout from one root and compares its fields with paths joined by hand. The
 * application folder and its exe carry a space in their names, while the root and the setup exe do
 * not.
 */
#include "common/install_layout.h"

#include <gtest/gtest.h>

#include "common/utf.h"

namespace setup {
namespace {

TEST(InstallLayoutTest, EightPathsInOrder) {
  const std::filesystem::path root = path_from_text("C:\\OrvaneKell");
  const InstallLayout layout = layout_for_root(root);
  EXPECT_EQ(layout.root, root);
  EXPECT_EQ(layout.app_dir, root / "Orvane Kell");
  EXPECT_EQ(layout.app_exe, root / "Orvane Kell" / "Orvane Kell.exe");
  EXPECT_EQ(layout.staging_dir, root / ".staging");
  EXPECT_EQ(layout.previous_dir, root / ".previous");
  EXPECT_EQ(layout.download_dir, root / ".download");
  EXPECT_EQ(layout.setup_exe, root / "OrvaneKellSetup.exe");
  EXPECT_EQ(layout.log_file, root / "setup.log");
}

}  // namespace
}  // namespace setup
