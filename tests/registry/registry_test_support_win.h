/*
 * Plants, reads back and removes keys and values below HKEY_CURRENT_USER, and fills files of a
 * chosen size. Values travel as RawValue, a type with uninterpreted bytes, so a test can store
 * malformed data and check exactly what was stored. Helpers that open a key close it again before
 * they return, so no handle of theirs stays open on a key that a test then deletes.
 */
#pragma once

#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "support/temp_folder.h"

// Direct Win32 access for the registry tests: values are planted and read back with the
// plain API, independently of the code under test.
namespace setup::test {

// Where Windows lists installed programs for the current user; the tests add keys of their own.
inline const std::wstring kUninstallList = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";

struct RawValue {
  DWORD type = REG_NONE;
  std::vector<BYTE> bytes;

  // Type and bytes both count: the same text as REG_SZ and as REG_EXPAND_SZ is not equal.
  friend bool operator==(const RawValue&, const RawValue&) = default;
};

// Writes each unit low byte first, as the registry holds text: U+00E7 becomes E7 00, followed by
// 00 00 when terminated. Passing false gives a value without its NUL.
inline std::vector<BYTE> utf16_bytes(std::wstring_view text, bool terminated = true) {
  std::vector<BYTE> bytes;
  for (const wchar_t unit : text) {
    bytes.push_back(static_cast<BYTE>(unit & 0xFF));
    bytes.push_back(static_cast<BYTE>(unit >> 8));
  }
  if (terminated) bytes.insert(bytes.end(), {0, 0});
  return bytes;
}

inline std::vector<BYTE> dword_bytes(DWORD value) {
  return {static_cast<BYTE>(value), static_cast<BYTE>(value >> 8), static_cast<BYTE>(value >> 16),
          static_cast<BYTE>(value >> 24)};
}

inline bool key_exists(const std::wstring& key) {
  HKEY handle = nullptr;
  if (::RegOpenKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS) return false;
  ::RegCloseKey(handle);
  return true;
}

// The status is dropped because the fixtures also call this when there is nothing to remove. The
// whole tree below the key goes, so pass only keys the tests own.
inline void remove_key(const std::wstring& key) { ::RegDeleteTreeW(HKEY_CURRENT_USER, key.c_str()); }

// Creates the key if needed and stores exactly these bytes with this type.
inline LSTATUS set_raw(const std::wstring& key, const std::wstring& name, const RawValue& value) {
  HKEY handle = nullptr;
  LSTATUS status = ::RegCreateKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE,
                                     nullptr, &handle, nullptr);
  if (status != ERROR_SUCCESS) return status;
  status = ::RegSetValueExW(handle, name.c_str(), 0, value.type, value.bytes.empty() ? nullptr : value.bytes.data(),
                            static_cast<DWORD>(value.bytes.size()));
  ::RegCloseKey(handle);
  return status;
}

// A missing key, a missing value and a failed read all give nothing.
inline std::optional<RawValue> query_raw(const std::wstring& key, const std::wstring& name) {
  HKEY handle = nullptr;
  if (::RegOpenKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS) return std::nullopt;
  RawValue value;
  DWORD size = 0;
  // Without a buffer this call only reports the size, which the second call then needs to fetch
  // the bytes.
  LSTATUS status = ::RegQueryValueExW(handle, name.c_str(), nullptr, &value.type, nullptr, &size);
  if (status == ERROR_SUCCESS) {
    value.bytes.resize(size);
    status = ::RegQueryValueExW(handle, name.c_str(), nullptr, &value.type, value.bytes.data(), &size);
    value.bytes.resize(size);
  }
  ::RegCloseKey(handle);
  if (status != ERROR_SUCCESS) return std::nullopt;
  return value;
}

// Also 0 when the key cannot be opened, so a count of 0 does not prove that the key exists.
inline DWORD value_count(const std::wstring& key) {
  HKEY handle = nullptr;
  if (::RegOpenKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS) return 0;
  DWORD count = 0;
  ::RegQueryInfoKeyW(handle, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &count, nullptr, nullptr, nullptr,
                     nullptr);
  ::RegCloseKey(handle);
  return count;
}

// A fresh folder under the temporary folder, removed with everything in it.

inline void write_file(const std::filesystem::path& path, std::uint64_t size) {
  // The stream does not create folders, so the parents must be there first.
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  const std::string block(4096, 'x');
  // Writes whole blocks and then the rest: a size of 10000 goes out as 4096, 4096 and 1808 bytes.
  // A size of 0 leaves an empty file.
  for (std::uint64_t left = size; left > 0;) {
    const std::uint64_t n = left < block.size() ? left : block.size();
    out.write(block.data(), static_cast<std::streamsize>(n));
    left -= n;
  }
}

}  // namespace setup::test
