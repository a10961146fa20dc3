#include "common/file_system_win.h"

#include <algorithm>
#include <vector>

#include "common/file_error.h"

namespace setup {
namespace {

constexpr std::wstring_view kExtendedPrefix = L"\\\\?\\";
constexpr std::wstring_view kExtendedUncPrefix = L"\\\\?\\UNC\\";

std::wstring with_backslashes(std::wstring text) {
  std::replace(text.begin(), text.end(), L'/', L'\\');
  return text;
}

// GetFullPathNameW resolves "." and ".." and has no length limit of its own.
std::optional<std::wstring> full_path(const std::wstring& text) {
  DWORD size = ::GetFullPathNameW(text.c_str(), 0, nullptr, nullptr);
  while (size != 0) {
    std::wstring buffer(size, L'\0');
    const DWORD length = ::GetFullPathNameW(text.c_str(), size, buffer.data(), nullptr);
    if (length == 0) break;
    if (length < size) {
      buffer.resize(length);
      return buffer;
    }
    size = length;
  }
  return std::nullopt;
}

bool is_absolute_drive_path(std::wstring_view text) {
  return text.size() >= 3 && ((text[0] >= L'A' && text[0] <= L'Z') || (text[0] >= L'a' && text[0] <= L'z')) &&
         text[1] == L':' && text[2] == L'\\';
}

// An extended-length path reaches the file system as written, so a trailing backslash
// ("C:\x\", as many registry entries name a folder) would become an empty last component:
// "C:\x\\*" lists nothing and "C:\x\" is not the folder's name. A drive's root keeps its
// backslash, which is part of the name.
std::wstring without_trailing_backslashes(std::wstring full) {
  while (full.size() > 3 && full.back() == L'\\') full.pop_back();
  return full;
}

}  // namespace

std::wstring extended_path(const std::filesystem::path& path) {
  std::wstring text = with_backslashes(path.native());
  if (text.starts_with(kExtendedPrefix)) return text;
  const bool unc = text.starts_with(L"\\\\");
  if (!is_absolute_drive_path(text) && !unc) return text;
  const std::optional<std::wstring> resolved = full_path(text);
  if (!resolved) return text;
  const std::wstring full = without_trailing_backslashes(*resolved);
  if (unc) return std::wstring(kExtendedUncPrefix) + full.substr(2);
  return std::wstring(kExtendedPrefix) + full;
}

std::unexpected<SetupError> file_system_failure(DWORD error) {
  return fail(SetupErrorKind::file_system, file_error_text(error));
}

std::unexpected<SetupError> last_file_system_failure() { return file_system_failure(::GetLastError()); }

std::optional<DWORD> path_attributes(const std::filesystem::path& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!::GetFileAttributesExW(extended_path(path).c_str(), GetFileExInfoStandard, &data)) return std::nullopt;
  return data.dwFileAttributes;
}

bool is_existing_directory(const std::filesystem::path& path) {
  const std::optional<DWORD> attributes = path_attributes(path);
  return attributes && (*attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

Result<void> create_directory_tree(const std::filesystem::path& folder) {
  // Walk up to the deepest folder that exists, then create downwards.
  std::vector<std::filesystem::path> missing;
  std::filesystem::path current = folder;
  while (!current.empty()) {
    const std::optional<DWORD> attributes = path_attributes(current);
    if (attributes) {
      if ((*attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return file_system_failure(ERROR_DIRECTORY);
      break;
    }
    missing.push_back(current);
    const std::filesystem::path parent = current.parent_path();
    if (parent == current) break;
    current = parent;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (!::CreateDirectoryW(extended_path(*it).c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS) {
      return last_file_system_failure();
    }
  }
  // "Already exists" above may have been a file that appeared meanwhile.
  if (!is_existing_directory(folder)) return file_system_failure(ERROR_DIRECTORY);
  return {};
}

Result<std::filesystem::path> running_executable_path() {
  std::wstring path(MAX_PATH, L'\0');
  while (true) {
    const DWORD length = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return last_file_system_failure();
    if (length < path.size()) {
      path.resize(length);
      return std::filesystem::path(path);
    }
    path.resize(path.size() * 2);
  }
}

}  // namespace setup
