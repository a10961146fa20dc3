#pragma once

#include <string>
#include <vector>

#include "common/file_store.h"
#include "startup/options.h"

namespace setup {

// The uninstall mode: nothing in custom directory mode; a process started from inside the
// installation hands over to a copy of itself in the temporary folder and ends; the copy
// (or a setup started from elsewhere) asks for confirmation unless "/S" is given, then
// removes the installation. Nothing is reported, whatever happens. Every deletion of a file
// or folder (the shortcuts, the installation's items) goes through `files`.
void uninstall(const std::vector<std::string>& args, const SetupOptions& options, FileStore& files);

}  // namespace setup
