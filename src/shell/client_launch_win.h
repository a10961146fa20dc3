#pragma once

#include <filesystem>
#include <optional>

#include "common/custom_directories.h"

namespace setup {

// Starts the client in its own folder, with the user-data argument in custom directory
// mode, and returns at once. A failure to start is not reported: the install has already
// ended one way or the other, and the client can still be started from its shortcut.
void launch_client(const std::filesystem::path& executable,
                   const std::optional<CustomDirectoryPair>& custom_directories);

// Starts the first installed client the candidate search finds, if any.
void launch_installed_client(const std::optional<CustomDirectoryPair>& custom_directories);

}  // namespace setup
