#pragma once

#include "startup/options.h"

namespace setup {

// The silent install: the pipeline on the main thread, no window, nothing shown.
void run_silent(const SetupOptions& options);

// The window mode and the uninstall mode.
void run_windowed(const SetupOptions& options);
void run_uninstall(const SetupOptions& options);

}  // namespace setup
