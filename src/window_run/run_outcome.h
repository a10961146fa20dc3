#pragma once

#include "common/install_layout.h"
#include "common/setup_error.h"
#include "startup/setup_state.h"

namespace setup {

// Stores the end of a window-mode run for the window: the done screen with the root and
// client actually installed, or the error's message key, code text and the error screen
// its kind allows. A cancelled run changes nothing: the person stopped the setup and the
// window is gone or going. Returns whether the window must be told.
bool store_run_result(SetupState& state, const Result<InstallOutcome>& result);

// Stores whether the run waits for another setup on its root, which the progress screen
// says in place of the stage. Returns whether the window must be told.
bool store_waiting(SetupState& state, bool waiting);

}  // namespace setup
