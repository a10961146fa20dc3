#include "registry/legacy_entries_win.h"

#include <windows.h>

#include <string>

#include "common/utf.h"
#include "registry/registry_win.h"

namespace setup {
namespace {

// The longest key name the registry allows, plus its NUL.
constexpr DWORD kKeyNameUnits = 256;

std::string entry_path(std::string_view key_name) {
  return std::string(kUninstallListPath) + "\\" + std::string(key_name);
}

// Every name is taken before any entry is opened, so nothing done to one entry can shift
// the enumeration of the others.
std::vector<std::string> uninstall_list_names(const RegistryKey& list) {
  std::vector<std::string> names;
  for (DWORD index = 0;; ++index) {
    wchar_t name[kKeyNameUnits];
    DWORD length = kKeyNameUnits;
    if (::RegEnumKeyExW(list.get(), index, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    // A name that is not valid UTF-16 cannot be named again to open it.
    if (auto text = utf16_to_utf8(std::u16string_view(reinterpret_cast<const char16_t*>(name), length))) {
      names.push_back(std::move(*text));
    }
  }
  return names;
}

}  // namespace

std::vector<LegacyInstallation> scan_legacy_entries(std::string_view expected_folder_text) {
  std::vector<LegacyInstallation> found;
  const std::optional<RegistryKey> list = open_key_for_reading(kUninstallListPath);
  if (!list) return found;
  for (std::string& name : uninstall_list_names(*list)) {
    const std::optional<RegistryKey> entry = open_key_for_reading(entry_path(name));
    if (!entry) continue;
    UninstallListEntry values{std::move(name), read_text_value(*entry, "InstallLocation"),
                              read_text_value(*entry, "UninstallString")};
    if (auto installation = legacy_installation_from_entry(values, expected_folder_text)) {
      found.push_back(std::move(*installation));
    }
  }
  return found;
}

Result<void> delete_legacy_entry(std::string_view key_name) {
  // An empty name would delete the whole list, and a backslash would reach into another
  // entry's subkeys.
  if (key_name.empty() || key_name.find('\\') != std::string_view::npos) {
    return fail(SetupErrorKind::registry, "delete " + std::to_string(ERROR_INVALID_PARAMETER));
  }
  return delete_key_tree(entry_path(key_name));
}

}  // namespace setup
