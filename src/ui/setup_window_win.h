#pragma once

#include <windows.h>

#include <memory>

#include "startup/setup_state.h"

namespace setup {

inline constexpr wchar_t kWindowClassName[] = L"OrvaneKellSetupWindow";

// Creates and shows the setup window for `state` (and starts the run at once in update
// mode). Nothing when Windows refuses the window; the caller then ends without one.
HWND create_setup_window(std::shared_ptr<SetupState> state);

}  // namespace setup
