#pragma once

#include <filesystem>

#include "install/root_lock.h"

namespace setup {

// Opens the session's mutex of that name (Local\ namespace), creating it when needed.
Result<std::unique_ptr<NamedLock>> open_session_mutex(std::string_view name);

// lock_install_root on the session's mutexes.
Result<RootLock> lock_install_root(const std::filesystem::path& root, const StopFn& stop_requested);

}  // namespace setup
