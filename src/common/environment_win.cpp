/*
 * Reads environment variables through the wide Windows API and returns them as UTF-8, growing the
 * buffer until the value fits. An unset variable stays distinct from an empty one, and the folder
 * list leaves out only the unset ones.
 */
#include "common/environment_win.h"

#include <windows.h>

#include "common/custom_directories.h"
#include "common/win_text_win.h"

namespace setup {

std::optional<std::string> environment_variable(std::string_view name) {
  const std::wstring wide_name = to_wide(name);
  std::wstring value(64, L'\0');
  while (true) {
    ::SetLastError(ERROR_SUCCESS);
    const DWORD length = ::GetEnvironmentVariableW(wide_name.c_str(), value.data(), static_cast<DWORD>(value.size()));
    // Zero means unset or empty; only the error code, cleared before the call, tells them apart.
    if (length == 0) {
      if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    // On success the length excludes the NUL, so 63 characters fit the first buffer; 64 give 65
    // and another round, repeated if the value grows meanwhile.
    if (length < value.size()) {
      value.resize(length);
      return from_wide(value);
    }
    value.resize(length);  // the needed size, terminating NUL included
  }
}

std::vector<std::string> read_system_folder_roots() {
  std::vector<std::string> roots;
  for (const std::string_view name : kSystemFolderVariables) {
    if (auto value = environment_variable(name)) roots.push_back(std::move(*value));
  }
  return roots;
}

}  // namespace setup
