/*
 * Judges archive entries by their name text and attribute bits alone, without touching the disk,
 * and builds a relative path component by component from a name that passes.
 */
#include "archive/entry_path.h"

#include "common/utf.h"

namespace setup {
namespace {

constexpr std::uint8_t kHostUnix = 3;
constexpr std::uint32_t kModeSymbolicLink = 0xA000;

bool is_separator(char c) { return c == '/' || c == '\\'; }

}  // namespace

std::optional<std::filesystem::path> entry_relative_path(std::string_view name) {
  if (name.empty() || name.find('\0') != std::string_view::npos || name.find(':') != std::string_view::npos ||
      is_separator(name.front())) {
    return std::nullopt;
  }
  std::filesystem::path path;
  bool has_component = false;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = start;
    while (end < name.size() && !is_separator(name[end])) ++end;
    const std::string_view component = name.substr(start, end - start);
    start = end + 1;
    // This must precede the trailing-dot test, which would refuse ".": "a/./b" becomes a/b, while
    // "a./b" is refused.
    if (component.empty() || component == ".") continue;
    if (component == ".." || component.back() == '.' || component.back() == ' ') return std::nullopt;
    path /= path_from_text(component);
    has_component = true;
  }
  if (!has_component) return std::nullopt;
  return path;
}

bool is_directory_entry(std::string_view name) { return !name.empty() && is_separator(name.back()); }

bool is_symbolic_link_entry(std::uint8_t host_system, std::uint32_t external_attributes) {
  // Comparing with the whole mask matters: a regular file's mode 0x81A4 masks to 0x8000 and fails,
  // a link's 0xA1FF masks to 0xA000 and passes.
  return external_attributes != 0 && host_system == kHostUnix &&
         ((external_attributes >> 16) & kModeSymbolicLink) == kModeSymbolicLink;
}

}  // namespace setup
