#pragma once

#include "startup/setup_state.h"

namespace setup {

// WM_APP + 1, both parameters 0: "some view field may have changed".
inline constexpr unsigned kStateChangedMessage = 0x8001;

// Posts the state-changed notification to the window, if there is one. Dropped silently
// when there is no window, the window is gone, or its lock is broken.
void post_state_changed(SetupState& state);

}  // namespace setup
