#include "registry/registry_win.h"

#include <algorithm>
#include <variant>
#include <vector>

#include "common/utf.h"
#include "common/win_text_win.h"

namespace setup {
namespace {

// RRF_NOEXPAND keeps RegGetValueW from expanding a REG_EXPAND_SZ value and reporting it
// as REG_SZ; without it the type filter would let such a value through.
constexpr DWORD kTextValueFlags = RRF_RT_REG_SZ | RRF_NOEXPAND;

// A value that keeps growing between the size query and the read is given up on.
constexpr int kReadAttempts = 4;

std::unexpected<SetupError> registry_error(std::string_view operation, LSTATUS status) {
  return fail(SetupErrorKind::registry, std::string(operation) + " " + std::to_string(static_cast<DWORD>(status)));
}

// The text before the first NUL, only if it is valid UTF-16.
std::optional<std::string> text_before_nul(const std::vector<char16_t>& units) {
  const auto end = std::find(units.begin(), units.end(), u'\0');
  return utf16_to_utf8(std::u16string_view(units.data(), static_cast<std::size_t>(end - units.begin())));
}

Result<void> set_value(const RegistryKey& key, std::string_view name, DWORD type, const void* data, DWORD size) {
  const LSTATUS status =
      ::RegSetValueExW(key.get(), to_wide(name).c_str(), 0, type, static_cast<const BYTE*>(data), size);
  if (status != ERROR_SUCCESS) return registry_error("set", status);
  return {};
}

}  // namespace

std::optional<RegistryKey> open_key_for_reading(std::string_view subkey) {
  HKEY key = nullptr;
  if (::RegOpenKeyExW(HKEY_CURRENT_USER, to_wide(subkey).c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  return RegistryKey(key);
}

std::optional<std::string> read_text_value(const RegistryKey& key, std::string_view name) {
  const std::wstring wide_name = to_wide(name);
  for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
    DWORD size = 0;
    if (::RegGetValueW(key.get(), nullptr, wide_name.c_str(), kTextValueFlags, nullptr, nullptr, &size) !=
        ERROR_SUCCESS) {
      return std::nullopt;
    }
    // At least one unit, so the read never passes a null buffer (which would be a size
    // query again); an odd byte count leaves the last unit's high byte zero.
    std::vector<char16_t> units(std::max<DWORD>(1, (size + 1) / 2), u'\0');
    DWORD filled = static_cast<DWORD>(units.size() * sizeof(char16_t));
    DWORD type = REG_NONE;
    const LSTATUS status =
        ::RegGetValueW(key.get(), nullptr, wide_name.c_str(), kTextValueFlags, &type, units.data(), &filled);
    if (status == ERROR_MORE_DATA) continue;
    if (status != ERROR_SUCCESS || type != REG_SZ) return std::nullopt;
    units.resize(std::min<std::size_t>(units.size(), (filled + 1) / 2));
    return text_before_nul(units);
  }
  return std::nullopt;
}

Result<RegistryKey> create_key_for_writing(std::string_view subkey) {
  HKEY key = nullptr;
  const LSTATUS status = ::RegCreateKeyExW(HKEY_CURRENT_USER, to_wide(subkey).c_str(), 0, nullptr,
                                           REG_OPTION_NON_VOLATILE, KEY_READ | KEY_WRITE, nullptr, &key, nullptr);
  if (status != ERROR_SUCCESS) return registry_error("create", status);
  return RegistryKey(key);
}

Result<void> write_text_value(const RegistryKey& key, std::string_view name, std::string_view text) {
  // to_wide's result is NUL-terminated; size() does not count that NUL, the data does.
  const std::wstring wide = to_wide(text);
  const std::size_t bytes = (wide.size() + 1) * sizeof(wchar_t);
  if (bytes > MAXDWORD) return registry_error("set", ERROR_INVALID_PARAMETER);
  return set_value(key, name, REG_SZ, wide.c_str(), static_cast<DWORD>(bytes));
}

Result<void> write_number_value(const RegistryKey& key, std::string_view name, std::uint32_t value) {
  const DWORD data = value;
  return set_value(key, name, REG_DWORD, &data, sizeof(data));
}

Result<void> write_registry_values(const RegistryKey& key, const std::vector<RegistryValue>& values) {
  for (const RegistryValue& value : values) {
    const Result<void> written = std::holds_alternative<std::string>(value.data)
                                     ? write_text_value(key, value.name, std::get<std::string>(value.data))
                                     : write_number_value(key, value.name, std::get<std::uint32_t>(value.data));
    if (!written) return written;
  }
  return {};
}

Result<void> delete_key_tree(std::string_view subkey) {
  // RegDeleteTreeW without a subkey empties HKEY_CURRENT_USER itself.
  if (subkey.empty()) return registry_error("delete", ERROR_INVALID_PARAMETER);
  const LSTATUS status = ::RegDeleteTreeW(HKEY_CURRENT_USER, to_wide(subkey).c_str());
  if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) return registry_error("delete", status);
  return {};
}

}  // namespace setup
