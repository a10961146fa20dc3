#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/install_layout.h"
#include "common/setup_error.h"

namespace setup {

// Registers the installation in the current user's list of installed programs: creates
// the key and writes the eleven values in order. The first failing write ends it, and the
// values written before it stay, so a later install has to write the whole entry again.
Result<void> write_uninstall_entry(const InstallLayout& layout, std::string_view version);

// The registered InstallLocation, only while it names an existing directory.
std::optional<std::filesystem::path> registered_install_location();

// The registered DisplayVersion text, as written.
std::optional<std::string> registered_version();

// Removes the entry; an entry that does not exist is already removed.
Result<void> delete_uninstall_entry();

// Bytes of every file under `folder` as the folder listings give them. Links to other
// folders count with their own listed size and are not followed; a folder that cannot be
// listed adds nothing. Never fails.
std::uint64_t folder_size_bytes(const std::filesystem::path& folder);

}  // namespace setup
