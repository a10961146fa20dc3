#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <optional>

#include "common/custom_directories.h"
#include "image/picture_prefetch_win.h"
#include "startup/setup_state.h"

namespace setup {

inline constexpr wchar_t kWindowClassName[] = L"OrvaneKellSetupWindow";

// A later start asks a window of that class this registered message before handing itself
// over to it; only the setup's window answers with kSetupWindowAnswer. Any program can name
// a window class alike, and a hung window would hold the later start.
inline constexpr wchar_t kSetupWindowQuestion[] = L"OrvaneKellSetup-are-you-the-setup-window";
inline constexpr LRESULT kSetupWindowAnswer = 0x4F4B5357;
UINT setup_window_question();

// What the run that opens the window gives it.
struct WindowSettings {
  // Starts one install run on a worker thread (Install, Try again, update mode's start);
  // returns at once.
  std::function<void(const std::shared_ptr<SetupState>&)> start_run;
  // The client the done screen starts gets the user-data folder of custom directory mode.
  std::optional<CustomDirectoryPair> custom_directories;
};

// Creates and shows the setup window for `state` (and starts the run at once in update
// mode). Nothing when Windows refuses the window; the caller then ends without one.
HWND create_setup_window(std::shared_ptr<SetupState> state, WindowSettings settings);

// Starts decoding the pictures of the window's first frame showing `view`, at the size and
// DPI the window will open with, on a helper thread, and lets the calling thread's paints
// take them. Call it on the window's thread before the window exists; the prefetch must
// live while the window paints.
std::shared_ptr<PicturePrefetch> prefetch_first_frame_pictures(const SetupView& view);

}  // namespace setup
