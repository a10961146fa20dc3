#pragma once

#include <memory>

#include "startup/setup_state.h"

namespace setup {

// Starts one pipeline run on a new detached worker thread and returns at once. The run
// installs into the chosen location when the person picked one. Never called while a
// worker of the same state runs: the window starts runs only from screens no run is on.
void start_pipeline(const std::shared_ptr<SetupState>& state);

}  // namespace setup
