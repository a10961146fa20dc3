#pragma once

#include <string>
#include <vector>

#include "startup/options.h"

namespace setup {

// The silent install: the pipeline on the main thread, no window, nothing shown.
void run_silent(const SetupOptions& options);

// The window mode.
void run_windowed(const SetupOptions& options);

// The uninstall mode, on the main thread; `args` is the whole command line, program path
// first, which a relaunched copy of the uninstaller is given again.
void run_uninstall(const std::vector<std::string>& args, const SetupOptions& options);

}  // namespace setup
