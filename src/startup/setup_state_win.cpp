#include "startup/setup_state_win.h"

#include <windows.h>

namespace setup {

void post_state_changed(SetupState& state) {
  const auto handle = state.window_handle.with([](const std::optional<void*>& h) { return h; });
  if (!handle || !*handle) return;
  // A notification lost after the window was destroyed, or to a full queue, is harmless:
  // the next one, or the next paint, reads the fields again.
  ::PostMessageW(static_cast<HWND>(**handle), kStateChangedMessage, 0, 0);
}

}  // namespace setup
