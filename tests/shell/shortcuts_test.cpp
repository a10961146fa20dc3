#include "shell/shortcuts.h"

#include <gtest/gtest.h>

namespace setup {
namespace {

TEST(ClientShortcutPropertiesTest, PointAtTheClientInItsFolder) {
  const InstallLayout layout = layout_for_root("/games/Orvane \xC3\x87");
  EXPECT_EQ(client_shortcut_properties(layout), (ShortcutProperties{
                                                    .target = "/games/Orvane \xC3\x87/Orvane Kell/Orvane Kell.exe",
                                                    .working_folder = "/games/Orvane \xC3\x87/Orvane Kell",
                                                    .description = "Orvane Kell",
                                                    .icon_path = "/games/Orvane \xC3\x87/Orvane Kell/Orvane Kell.exe",
                                                    .icon_index = 0,
                                                    .app_user_model_id = "com.orvanekell.client",
                                                }));
}

TEST(ClientShortcutPropertiesTest, BareFileNameHasNoWorkingFolder) {
  InstallLayout layout;
  layout.app_exe = "Orvane Kell.exe";
  const ShortcutProperties properties = client_shortcut_properties(layout);
  EXPECT_EQ(properties.target, "Orvane Kell.exe");
  EXPECT_EQ(properties.working_folder, "");
}

TEST(ShortcutFilePathsTest, DesktopFirstThenProgramsWithoutSubfolder) {
  const auto paths = shortcut_file_paths("/home/u/Desktop", "/home/u/Start Menu/Programs");
  EXPECT_EQ(paths[0], std::filesystem::path("/home/u/Desktop/Orvane Kell.lnk"));
  EXPECT_EQ(paths[1], std::filesystem::path("/home/u/Start Menu/Programs/Orvane Kell.lnk"));
}

}  // namespace
}  // namespace setup
