#pragma once

#include <cstdint>

namespace setup {

// What a recursive removal does with one entry of a folder listing.
enum class RemovalStep : std::uint8_t {
  delete_file,    // a file, or a link to a file: the entry itself goes
  remove_folder,  // a link to a folder (junction, symbolic link): the link itself goes, and
                  // what it leads to is never entered
  enter,          // a folder that holds its own content: empty it, then remove it
};

// Junctions and symbolic links carry this bit in their reparse tag (the platform's
// IsReparseTagNameSurrogate): the entry stands for another name somewhere else.
inline constexpr std::uint32_t kNameSurrogateTagBit = 0x20000000;

// Whether a listed entry is a link to another name, to be removed or counted as itself and
// never entered: following a junction under the install root could lead into a user's
// data. Every other reparse point holds its own content: a cloud-file placeholder (a synced
// Documents or Desktop folder), a deduplicated file, an app execution alias. The tag counts
// only for an entry that is a reparse point.
constexpr bool is_name_surrogate(bool is_reparse_point, std::uint32_t reparse_tag) {
  return is_reparse_point && (reparse_tag & kNameSurrogateTagBit) != 0;
}

// The one rule for walking an installation's tree, for removing it and for adding up its
// size alike.
constexpr RemovalStep removal_step(bool is_directory, bool is_reparse_point, std::uint32_t reparse_tag) {
  if (!is_directory) return RemovalStep::delete_file;
  return is_name_surrogate(is_reparse_point, reparse_tag) ? RemovalStep::remove_folder : RemovalStep::enter;
}

// Whether a rename that MoveFileExW refused is tried again on a handle of the source with
// POSIX semantics: only for "access denied", the answer for a target someone holds open.
constexpr bool rename_retries_on_handle(std::uint32_t move_error) { return move_error == 5; /* ERROR_ACCESS_DENIED */ }

}  // namespace setup
