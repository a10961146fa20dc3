#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/setup_error.h"

namespace setup {

// The fixed install root and user-data folder of custom directory mode ("--dir").
struct CustomDirectoryPair {
  std::filesystem::path install_dir;
  std::filesystem::path user_data_dir;

  friend bool operator==(const CustomDirectoryPair&, const CustomDirectoryPair&) = default;
};

// Environment variables naming system folders that a custom directory must stay out of,
// in the order they are read.
inline constexpr std::array<std::string_view, 8> kSystemFolderVariables = {
    "SystemRoot",   "windir",      "ProgramFiles",       "ProgramFiles(x86)",
    "ProgramW6432", "ProgramData", "CommonProgramFiles", "CommonProgramFiles(x86)"};

// Accepts an absolute drive-letter path outside the system folders and returns it with
// forward slashes turned into backslashes and trailing separators removed. Refusal is
// always root_untrusted.
Result<std::filesystem::path> validate_custom_directory(std::string_view text,
                                                        const std::vector<std::string>& system_folder_roots);

// The form in which two paths are compared component by component: separators as
// backslashes, a run of them as one (except the two that start a network name), no
// trailing backslash, full Unicode lower-casing.
std::string comparison_form(const std::filesystem::path& path);
std::string comparison_form_text(std::string_view path_text);

// Exact equality component by component, letter case significant: only the separators'
// spelling, doubling and trailing ones aside.
bool same_path_components(const std::filesystem::path& a, const std::filesystem::path& b);

// True when `child` lies strictly below `parent` (C:\Games2 is not inside C:\Games).
bool is_inside(const std::filesystem::path& child, const std::filesystem::path& parent);

}  // namespace setup
