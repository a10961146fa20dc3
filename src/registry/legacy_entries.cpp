/*
 * Decides from texts alone whether an uninstall-list entry belongs to the earlier client
 * generation. legacy_installation_from_entry takes the program out of the uninstall command, uses
 * its folder as a second candidate after InstallLocation, and compares both with the expected
 * folder text. The helpers above it split paths and keep a program outside the matched folder from
 * becoming the uninstaller.
 */
#include "registry/legacy_entries.h"

#include "common/ascii.h"
#include "common/custom_directories.h"
#include "common/utf.h"

namespace setup {
namespace {

// Byte offset of the first white space at or after `pos`, or the text's size.
std::size_t find_white_space(std::string_view text, std::size_t pos) {
  while (pos < text.size()) {
    // The decoder advances a copy, so pos still marks where the white space begins, even when that
    // character takes several bytes.
    std::size_t next = pos;
    if (is_unicode_white_space(next_code_point(text, next))) return pos;
    pos = next;
  }
  return text.size();
}

std::string_view without_trailing_backslashes(std::string_view text) {
  while (!text.empty() && text.back() == '\\') text.remove_suffix(1);
  return text;
}

// The text before the last separator; nothing for a bare name.
std::optional<std::string_view> parent_folder_text(std::string_view path) {
  const std::size_t last = path.find_last_of("\\/");
  if (last == std::string_view::npos) return std::nullopt;
  return path.substr(0, last);
}

// Compares whole segments between either kind of separator, so "a\..\b" is caught while "a..b" is
// an ordinary name.
bool has_dot_segment(std::string_view path) {
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find_first_of("\\/", start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(start, end - start);
    if (part == "." || part == "..") return true;
    // After the last segment end equals the size, so start moves one past it and ends the loop.
    start = end + 1;
  }
  return false;
}

// Windows resolves "." and ".." before it opens a path, so "{folder}\..\x.exe" starts with
// the folder's text yet lies outside it.
bool lies_inside(std::string_view path, const std::filesystem::path& folder) {
  return !has_dot_segment(path) && is_inside(path_from_text(path), folder);
}

}  // namespace

std::optional<std::filesystem::path> uninstall_command_executable(std::string_view command_line) {
  const std::string_view text = trim_white_space(command_line);
  std::string_view executable;
  if (text.starts_with('"')) {
    const std::size_t closing = text.find('"', 1);
    if (closing == std::string_view::npos) return std::nullopt;
    executable = text.substr(1, closing - 1);
  } else {
    executable = text.substr(0, find_white_space(text, 0));
  }
  if (executable.empty()) return std::nullopt;
  return path_from_text(executable);
}

std::string expected_legacy_folder_text(const std::filesystem::path& local_app_data) {
  const std::string base = path_text(local_app_data);
  return std::string(without_trailing_backslashes(base)) + "\\" + std::string(kLegacyFolderBelowLocalAppData);
}

std::optional<LegacyInstallation> legacy_installation_from_entry(const UninstallListEntry& entry,
                                                                 std::string_view expected_folder_text) {
  if (entry.key_name == kOwnUninstallKeyName) return std::nullopt;

  std::optional<std::string> executable_text;
  if (entry.uninstall_string) {
    if (auto executable = uninstall_command_executable(*entry.uninstall_string))
      executable_text = path_text(*executable);
  }

  // Both candidates are views into entry and executable_text, so neither string may change while
  // the loop below runs.
  std::optional<std::string_view> candidates[2];
  if (entry.install_location) candidates[0] = *entry.install_location;
  if (executable_text) candidates[1] = parent_folder_text(*executable_text);

  for (const std::optional<std::string_view>& candidate : candidates) {
    // A mismatch only moves on to the next candidate: an InstallLocation naming another folder
    // does not rule out a match by the uninstall program's folder.
    if (!candidate || !equals_ignoring_ascii_case(without_trailing_backslashes(*candidate), expected_folder_text)) {
      continue;
    }
    LegacyInstallation installation{entry.key_name, path_from_text(*candidate), std::nullopt};
    // When InstallLocation matched, the command may still name a program elsewhere; the
    // installation is then returned without an uninstaller.
    if (executable_text && lies_inside(*executable_text, installation.folder)) {
      installation.uninstaller = path_from_text(*executable_text);
    }
    return installation;
  }
  return std::nullopt;
}

std::string legacy_removed_log_text(const LegacyInstallation& installation) {
  return "removed legacy " + path_text(installation.folder);
}

}  // namespace setup
