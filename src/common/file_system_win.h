#pragma once

#include <windows.h>

#include <filesystem>
#include <optional>
#include <string>

#include "common/setup_error.h"

// File-system calls of the setup. Every path reaches Windows in its extended-length form,
// so a release may hold paths longer than 260 characters under a deep install root.
namespace setup {

// "\\?\C:\..." or "\\?\UNC\server\share\..." for an absolute path: separators made
// backslashes, doubled ones made single, "." and ".." resolved and trailing backslashes
// removed first (the prefix turns all that off). A path that has the prefix already, or is
// relative, is passed through with its separators fixed.
std::wstring extended_path(const std::filesystem::path& path);

// file_system with the category text of `error` (for example "permission denied").
std::unexpected<SetupError> file_system_failure(DWORD error);
std::unexpected<SetupError> last_file_system_failure();

// The attributes of what `path` names itself (a link as a link); nothing when absent or
// unreadable.
std::optional<DWORD> path_attributes(const std::filesystem::path& path);
bool is_existing_directory(const std::filesystem::path& path);

// The full path of the running program (file_system when it cannot be read).
Result<std::filesystem::path> running_executable_path();

// Creates the folder and every missing parent; an existing folder is success, an
// existing file in the way is file_system.
Result<void> create_directory_tree(const std::filesystem::path& folder);

}  // namespace setup
