#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/scoped_resource_win.h"
#include "common/setup_error.h"
#include "registry/registry_value.h"

// The only way the setup reaches the registry. Every key lives under
// HKEY_CURRENT_USER: the setup runs as the invoking user and never elevated.
namespace setup {

// An open registry key, closed once.
using RegistryKey = Owned<NullEmptyTraits<HKEY, &::RegCloseKey>>;

// Nothing when the key cannot be opened, for whatever reason: readers treat a missing or
// unreadable key alike.
std::optional<RegistryKey> open_key_for_reading(std::string_view subkey);

// A REG_SZ value up to its first NUL. A value of any other type (REG_EXPAND_SZ included),
// one that cannot be read, or text that is not valid UTF-16 reads as nothing.
std::optional<std::string> read_text_value(const RegistryKey& key, std::string_view name);

// Creates the key or opens the existing one; `registry` "create {code}" on failure.
Result<RegistryKey> create_key_for_writing(std::string_view subkey);

// REG_SZ with its terminating NUL, and REG_DWORD; `registry` "set {code}" on failure.
Result<void> write_text_value(const RegistryKey& key, std::string_view name, std::string_view text);
Result<void> write_number_value(const RegistryKey& key, std::string_view name, std::uint32_t value);

// Writes the values in order and stops at the first failure, whose error it returns; the
// values before it stay written.
Result<void> write_registry_values(const RegistryKey& key, const std::vector<RegistryValue>& values);

// Deletes the key with its values and subkeys; a key that does not exist is already
// deleted. `registry` "delete {code}" on failure, and "delete 87" for an empty subkey,
// which would name the whole of HKEY_CURRENT_USER.
Result<void> delete_key_tree(std::string_view subkey);

}  // namespace setup
