#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>

#include "install/root_lock.h"

namespace setup {

// Opens the session's mutex of that name (Local\ namespace), creating it when needed.
Result<std::unique_ptr<NamedLock>> open_session_mutex(std::string_view name);

// The volume serial number and file ID of an existing folder, from a handle opened without
// following a link at the end of the path.
std::optional<FolderIdentity> identify_folder(const std::filesystem::path& folder);

// How long a run waits for its root before giving up: the build setting, unless the
// development twin's tests shortened it for this process.
std::chrono::milliseconds root_lock_wait_limit();
void shorten_root_lock_wait_limit(std::chrono::milliseconds limit);

// lock_install_root on the session's mutexes and the folders on disk, with that limit.
Result<RootLock> lock_install_root(const std::filesystem::path& root, const StopFn& stop_requested,
                                   const std::function<void()>& on_waiting);

}  // namespace setup
