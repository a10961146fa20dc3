#pragma once

#include <shlobj.h>
#include <windows.h>

#include <filesystem>
#include <optional>
#include <vector>

#include "common/setup_error.h"
#include "install/install_root.h"

namespace setup {

// A known folder of the current user, such as FOLDERID_LocalAppData. A failure is
// file_system with the system's text for the HRESULT.
Result<std::filesystem::path> known_folder_path(const KNOWNFOLDERID& folder_id);

// The default install roots of this machine and user; a source that fails only drops
// its candidate.
std::vector<std::filesystem::path> default_root_candidates();

// The registered location, when there is one and it names an existing directory.
std::optional<std::filesystem::path> registered_directory(const RegisteredLocationFn& registered_location);

// Resolves and secures the install root of a run (see the portable resolve_install_root).
Result<std::filesystem::path> resolve_install_root(const std::optional<std::filesystem::path>& explicit_root,
                                                   const RegisteredLocationFn& registered_location);

// The root to show before the install starts, in or out of custom directory mode.
std::filesystem::path proposed_install_root(const std::optional<CustomDirectoryPair>& custom_directories,
                                            const RegisteredLocationFn& registered_location);

}  // namespace setup
