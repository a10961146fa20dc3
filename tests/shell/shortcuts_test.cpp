/*
 * Checks the parts of shortcut creation that need no shell: the properties derived from an install
 * layout and the two file paths a shortcut is saved under. Both are compared as plain values,
 * without any file being written.
 */
#include "shell/shortcuts.h"

#include <gtest/gtest.h>

#include "common/utf.h"

namespace setup {
namespace {

TEST(ClientShortcutPropertiesTest, PointAtTheClientInItsFolder) {
  // The bytes C3 87 are the UTF-8 form of U+00C7, so the expected texts also cover a root outside
  // ASCII.
  const std::filesystem::path root = path_from_text("/games/Orvane \xC3\x87");
  const InstallLayout layout = layout_for_root(root);
  const std::string app_dir = path_text(root / "Orvane Kell");
  const std::string exe = path_text(root / "Orvane Kell" / "Orvane Kell.exe");
  EXPECT_EQ(client_shortcut_properties(layout), (ShortcutProperties{
                                                    .target = exe,
                                                    .working_folder = app_dir,
                                                    .description = "Orvane Kell",
                                                    .icon_path = exe,
                                                    .icon_index = 0,
                                                    .app_user_model_id = "com.orvanekell.client",
                                                }));
}

// A file name without a folder has an empty parent path, which must come through as an empty
// working folder and not as an error.
TEST(ClientShortcutPropertiesTest, BareFileNameHasNoWorkingFolder) {
  InstallLayout layout;
  layout.app_exe = "Orvane Kell.exe";
  const ShortcutProperties properties = client_shortcut_properties(layout);
  EXPECT_EQ(properties.target, "Orvane Kell.exe");
  EXPECT_EQ(properties.working_folder, "");
}

// The order is part of the contract: index 0 is the desktop and index 1 is the programs folder,
// with the link directly inside each.
TEST(ShortcutFilePathsTest, DesktopFirstThenProgramsWithoutSubfolder) {
  const auto paths = shortcut_file_paths("/home/u/Desktop", "/home/u/Start Menu/Programs");
  EXPECT_EQ(paths[0], std::filesystem::path("/home/u/Desktop/Orvane Kell.lnk"));
  EXPECT_EQ(paths[1], std::filesystem::path("/home/u/Start Menu/Programs/Orvane Kell.lnk"));
}

}  // namespace
}  // namespace setup
