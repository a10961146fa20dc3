#pragma once

#include <string_view>
#include <vector>

#include "common/setup_error.h"
#include "registry/legacy_entries.h"

namespace setup {

// The earlier generation's installations in the current user's list of installed
// programs, in the list's enumeration order. Never fails: a list or entry that cannot be
// read holds no installation.
std::vector<LegacyInstallation> scan_legacy_entries(std::string_view expected_folder_text);

// Deletes the entry with its values and subkeys; an entry already gone is success.
// `registry` "delete {code}" on failure, and "delete 87" for a name that would reach
// beyond one entry of the list (empty, or with a backslash).
Result<void> delete_legacy_entry(std::string_view key_name);

}  // namespace setup
