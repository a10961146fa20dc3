// What Windows refuses of a name the setup's entry-name rules accept (entry_path.h). Kept in
// a file of its own: the setup never calls it, so the exe links none of it.
#include <algorithm>
#include <cstdio>

#include "archive/entry_path.h"
#include "common/custom_directories.h"
#include "common/utf.h"

namespace setup {
namespace {

// NTFS and the Win32 name rules.
constexpr std::size_t kMaxComponentUnits = 255;
constexpr std::size_t kMaxPathUnits = 32767;
constexpr std::string_view kForbiddenCharacters = "<>\"|?*";

std::string in_quotes(std::string_view text) { return "\"" + std::string(text) + "\""; }

std::size_t utf16_units(std::string_view text) { return utf8_to_utf16_lossy(text).size(); }

char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Only `text` is folded, so `upper` must already be in capitals.
bool equals_ascii_upper(std::string_view text, std::string_view upper) {
  return text.size() == upper.size() &&
         std::equal(text.begin(), text.end(), upper.begin(), [](char a, char b) { return ascii_upper(a) == b; });
}

// CON, PRN, AUX, NUL, COM0-9 and LPT0-9 (also with the superscript digits one to three), in
// any case, alone or before an extension, with spaces before the extension ignored.
bool is_device_name(std::string_view component) {
  // Cuts at the first dot, not the last: "NUL.tar.gz" leaves "NUL", and "com1 .txt" leaves "com1"
  // once the space is dropped.
  std::string_view base = component.substr(0, component.find('.'));
  while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
  for (const std::string_view device : {"CON", "PRN", "AUX", "NUL"}) {
    if (equals_ascii_upper(base, device)) return true;
  }
  if (base.size() < 4 ||
      !(equals_ascii_upper(base.substr(0, 3), "COM") || equals_ascii_upper(base.substr(0, 3), "LPT"))) {
    return false;
  }
  // The size check above leaves at least one byte here. A superscript digit takes two bytes in
  // UTF-8, so it is compared as a string; "COM10" leaves "10", which matches neither form.
  const std::string_view number = base.substr(3);
  return (number.size() == 1 && number[0] >= '0' && number[0] <= '9') || number == "\u00b9" || number == "\u00b2" ||
         number == "\u00b3";
}

// Gives the first reason found, testing characters, then length, then device names; nothing means
// the component passed.
std::optional<std::string> component_refusal(std::string_view component) {
  // The loop has no increment of its own because next_code_point moves `pos` on.
  for (std::size_t pos = 0; pos < component.size();) {
    const char32_t code_point = next_code_point(component, pos);
    if (code_point < 0x20) {
      char text[8];
      std::snprintf(text, sizeof text, "U+%04X", static_cast<unsigned>(code_point));
      return in_quotes(component) + " holds the control character " + text + ", which Windows does not allow in a name";
    }
    // The range test must come before the cast: U+013C cut to a char would be 0x3C, which is '<'.
    if (code_point < 0x80 && kForbiddenCharacters.find(static_cast<char>(code_point)) != std::string_view::npos) {
      return in_quotes(component) + " holds '" + static_cast<char>(code_point) +
             "', which Windows does not allow in a name";
    }
  }
  if (const std::size_t units = utf16_units(component); units > kMaxComponentUnits) {
    return "a name of " + std::to_string(units) + " UTF-16 units; Windows allows " +
           std::to_string(kMaxComponentUnits) + " for one name";
  }
  if (is_device_name(component)) {
    return in_quotes(component) +
           " is a device name on Windows; a program that opens it by its path reaches the device";
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> windows_name_refusal(std::string_view name, std::size_t folder_units) {
  const std::optional<std::filesystem::path> relative = entry_relative_path(name);
  // A name the setup's own rules refuse also yields nothing, so callers must check those rules
  // separately.
  if (!relative) return std::nullopt;
  for (const std::filesystem::path& component : *relative) {
    if (auto refusal = component_refusal(path_text(component))) return refusal;
  }
  // The folder, one separator, then the components with one separator between each.
  const std::size_t units = folder_units + 1 + utf16_units(path_text(*relative));
  // With `folder_units` at 32,760, a relative path of 6 units totals 32,767 and passes; one of 7
  // totals 32,768 and is refused.
  if (units > kMaxPathUnits) {
    return "the path would be " + std::to_string(units) + " UTF-16 units long under an install root of the longest " +
           "kind; Windows allows " + std::to_string(kMaxPathUnits);
  }
  return std::nullopt;
}

// Walks the path from the top down, recording each parent prefix as a folder and the full path as
// a file or folder. Names are recorded even when they collide, so later entries are judged against
// them too. After "Docs/a.txt", a file named "docs" finds the folder's key and collides.
std::optional<std::string> WindowsNameSet::add(std::string_view name, const std::filesystem::path& relative,
                                               bool is_directory) {
  std::filesystem::path prefix;
  std::optional<std::string> collision;
  // `relative` needs at least one component, which a path from entry_relative_path has; an empty
  // path has nothing before end().
  const auto last = std::prev(relative.end());
  for (auto part = relative.begin(); part != relative.end(); ++part) {
    prefix /= *part;
    const std::string key = comparison_form(prefix);
    const bool is_folder = part != last || is_directory;
    if (is_folder) {
      if (const auto file = files_.find(key); file != files_.end() && !collision) {
        collision = in_quotes(name) + " needs a folder where " + in_quotes(file->second) +
                    " is a file; Windows keeps one of the two names";
      }
      // An existing key is left alone, so a folder met again is no collision and messages keep
      // naming the entry that first made it.
      folders_.emplace(key, name);
      continue;
    }
    // A clash found here replaces one noted for a parent folder. After an earlier collision a key
    // can be in both maps, and then the file is the one reported.
    if (const auto file = files_.find(key); file != files_.end()) {
      collision = file->second == name ? in_quotes(name) + " is in the archive twice; the later replaces the earlier"
                                       : in_quotes(file->second) + " and " + in_quotes(name) +
                                             " are one file on Windows; the later replaces the earlier";
    } else if (const auto folder = folders_.find(key); folder != folders_.end()) {
      collision = in_quotes(name) + " is a file where " + in_quotes(folder->second) +
                  " made a folder; Windows keeps one of the two names";
    }
    files_.emplace(key, name);
  }
  return collision;
}

}  // namespace setup
