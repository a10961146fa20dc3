#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

// What an entry name may become on disk. The rules are deliberately narrow: a name that
// could leave the install folder, name a drive or stream, or be changed by Windows' path
// normalisation is refused rather than repaired.
namespace setup {

// The relative path for a UTF-8 entry name, or nothing for a name that is refused: empty,
// with U+0000 or ':' anywhere, starting with '/' or '\'; with a ".." component (never
// balanced against earlier ones) or a component ending in '.' or ' '; or without any
// component left once "." and empty components (from "a//b", "a/./b", "dir/") are dropped.
// Both '/' and '\' separate components.
std::optional<std::filesystem::path> entry_relative_path(std::string_view name);

// A name ending in '/' or '\' stands for a folder.
bool is_directory_entry(std::string_view name);

// A Unix-made entry (host system 3) whose mode, in the upper 16 bits of the external
// attributes, has both bits of 0xA000 set, the symbolic link type.
bool is_symbolic_link_entry(std::uint8_t host_system, std::uint32_t external_attributes);

// One step past the rules above, for the publisher's tools, which judge a release for the
// Windows the setup runs on: why Windows cannot create, or programs cannot open by its
// plain path, a name that entry_relative_path accepts; nothing when it can. A component
// with a character below U+0020 or one of < > " | ? *, longer than 255 UTF-16 units, or
// a device name (CON, PRN, AUX, NUL, COM1-9, LPT1-9, alone or before an extension); or a
// whole path that, under a folder of `folder_units` UTF-16 units (the "\\?\" prefix and
// the install root included), passes the 32,767 units Windows allows. The setup itself
// does not apply this rule: it extracts what its own rules accept and lets Windows refuse.
std::optional<std::string> windows_name_refusal(std::string_view name, std::size_t folder_units);

// Entries whose names the setup accepts, as Windows would place them under one folder:
// two names are one file when their comparison forms are equal (case folded, separators
// joined), so the later replaces the earlier, and a file cannot share a name with a
// folder. `add` says why a name collides with an earlier one, or nothing. The set keeps
// views of the names it is given, which must outlive it (a list of 20,000 long names is
// held once, by its owner).
class WindowsNameSet {
 public:
  std::optional<std::string> add(std::string_view name, const std::filesystem::path& relative, bool is_directory);

 private:
  // By comparison form: the first entry name that made a file, or a folder (explicitly
  // or as a parent of a later entry).
  std::map<std::string, std::string_view> files_;
  std::map<std::string, std::string_view> folders_;
};

}  // namespace setup
