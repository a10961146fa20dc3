#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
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

}  // namespace setup
