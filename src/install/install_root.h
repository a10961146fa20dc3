#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/custom_directories.h"
#include "common/setup_error.h"

namespace setup {

// The install location an earlier installation registered, present only when it names
// an existing directory.
using RegisteredLocationFn = std::function<std::optional<std::filesystem::path>()>;
// The default install roots in order of preference.
using RootCandidatesFn = std::function<std::vector<std::filesystem::path>()>;
// Makes a root fit for installing or says why it cannot be: root_untrusted,
// root_unavailable or security.
using RootCheckFn = std::function<Result<void>(const std::filesystem::path&)>;

// The root on the system drive: "X:\" joined with the product folder, when the
// SystemDrive value is a drive letter and a colon; nothing otherwise.
std::optional<std::filesystem::path> system_drive_root(const std::optional<std::string>& system_drive);

// The system-drive root, then the product folder under the user's local application data,
// each only when its source is usable.
std::vector<std::filesystem::path> default_root_candidates(const std::optional<std::string>& system_drive,
                                                           const std::optional<std::filesystem::path>& local_app_data);

// The root an install goes to. An explicit root or a registered location is final, error
// or not; default candidates are tried in order until one passes, except that an untrusted
// candidate ends the search.
Result<std::filesystem::path> resolve_install_root(const std::optional<std::filesystem::path>& explicit_root,
                                                   const RegisteredLocationFn& registered_location,
                                                   const RootCandidatesFn& default_candidates,
                                                   const RootCheckFn& check_root);

// The root shown before an install starts. Checks nothing and touches no disk.
std::filesystem::path proposed_install_root(const std::optional<CustomDirectoryPair>& custom_directories,
                                            const RegisteredLocationFn& registered_location,
                                            const RootCandidatesFn& default_candidates);

// "--user-data-dir={folder}" for every launch of the client in custom directory mode.
std::optional<std::string> user_data_argument(const std::optional<CustomDirectoryPair>& custom_directories);

}  // namespace setup
