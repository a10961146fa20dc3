#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "startup/options.h"
#include "startup/setup_state.h"

namespace setup {

// The body of a window-mode worker thread: one pipeline run reporting through its own
// transfer meter, polling the state's stop flag, and stored in the state at the end.
void worker_main(const SetupOptions& options, std::shared_ptr<SetupState> state,
                 const std::optional<std::filesystem::path>& chosen_root);

}  // namespace setup
