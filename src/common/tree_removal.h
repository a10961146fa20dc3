#pragma once

#include <cstdint>
#include <filesystem>
#include <utility>
#include <vector>

#include "common/setup_error.h"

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

// What a removal learns of one entry from a handle opened on the entry itself.
struct EntryFacts {
  bool is_directory = false;
  bool is_reparse_point = false;
  std::uint32_t reparse_tag = 0;
};

constexpr RemovalStep removal_step(const EntryFacts& facts) {
  return removal_step(facts.is_directory, facts.is_reparse_point, facts.reparse_tag);
}

// The calls a removal walks a tree with. Every name is opened relative to its folder's
// handle, never through a path, and as itself (a link as the link); every judgement is made
// on the opened handle. So a folder swapped for a link after it was listed, or moved and
// replaced by another one, is never followed: what is deleted is what was opened.
template <typename Handle>
class TreeRemovalSystem {
 public:
  virtual ~TreeRemovalSystem() = default;
  // The names an open folder holds ("." and ".." left out).
  virtual Result<std::vector<std::filesystem::path>> list(const Handle& folder) = 0;
  // Opens one name of an open folder as itself.
  virtual Result<Handle> open(const Handle& folder, const std::filesystem::path& name) = 0;
  virtual Result<EntryFacts> facts(const Handle& entry) = 0;
  // Deletes the opened entry (a folder only when empty); a read-only one too.
  virtual Result<void> remove(Handle entry) = 0;
};

// Removes the opened entry and, for a folder that holds its own content, everything in it,
// by the one rule (removal_step): depth-first with an explicit list of open folders, each
// emptied and then removed on the way back up, so that no depth of nesting exhausts the
// thread's stack. The first failure ends it and is returned.
template <typename Handle>
Result<void> remove_opened_tree(TreeRemovalSystem<Handle>& system, Handle top) {
  if (removal_step(TRY(system.facts(top))) != RemovalStep::enter) return system.remove(std::move(top));
  struct OpenFolder {
    Handle folder;
    std::vector<std::filesystem::path> names_left;
  };
  std::vector<OpenFolder> open_folders;
  auto top_names = TRY(system.list(top));
  open_folders.push_back({std::move(top), std::move(top_names)});
  while (!open_folders.empty()) {
    OpenFolder& current = open_folders.back();
    if (current.names_left.empty()) {
      Handle emptied = std::move(current.folder);
      open_folders.pop_back();
      TRY(system.remove(std::move(emptied)));
      continue;
    }
    const std::filesystem::path name = std::move(current.names_left.back());
    current.names_left.pop_back();
    Handle entry = TRY(system.open(current.folder, name));
    if (removal_step(TRY(system.facts(entry))) != RemovalStep::enter) {
      TRY(system.remove(std::move(entry)));
      continue;
    }
    auto names = TRY(system.list(entry));
    open_folders.push_back({std::move(entry), std::move(names)});
  }
  return {};
}

// Whether a rename that MoveFileExW refused is tried again on a handle of the source with
// POSIX semantics: only for "access denied", the answer for a target someone holds open.
constexpr bool rename_retries_on_handle(std::uint32_t move_error) { return move_error == 5; /* ERROR_ACCESS_DENIED */ }

}  // namespace setup
