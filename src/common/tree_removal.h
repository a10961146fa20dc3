#pragma once

#include <cstdint>

namespace setup {

// What a recursive removal does with one entry of a folder listing.
enum class RemovalStep : std::uint8_t {
  delete_file,    // a file, or a link to a file: the entry itself goes
  remove_folder,  // a link to a folder (junction, symbolic link, any reparse point): the
                  // link itself goes, and what it leads to is never entered
  enter,          // a plain folder: empty it, then remove it
};

// Anything that is a reparse point is removed as itself. Entering one would follow it into
// a tree that is not ours: a junction under the install root may lead to a user's data.
constexpr RemovalStep removal_step(bool is_directory, bool is_reparse_point) {
  if (!is_directory) return RemovalStep::delete_file;
  return is_reparse_point ? RemovalStep::remove_folder : RemovalStep::enter;
}

// Whether a rename that MoveFileExW refused is tried again on a handle of the source with
// POSIX semantics: only for "access denied", the answer for a target someone holds open.
constexpr bool rename_retries_on_handle(std::uint32_t move_error) { return move_error == 5; /* ERROR_ACCESS_DENIED */ }

}  // namespace setup
