#pragma once

#include <filesystem>
#include <vector>

#include "common/scoped_resource_win.h"
#include "common/tree_removal.h"

namespace setup {

// The tree removal's calls on Windows. A name is opened relative to its folder's handle
// (NtOpenFile with the folder as the root directory) without following a reparse point; the
// listing is read through a second handle of that folder opened through the first, and an
// entry is deleted through a handle opened through its own. No path is resolved again once
// the top is open, so nothing that takes a listed name's place meanwhile (a junction, a
// link, a folder moved there) is entered or deleted through.
class WinTreeRemoval final : public TreeRemovalSystem<ScopedHandle> {
 public:
  Result<std::vector<std::filesystem::path>> list(const ScopedHandle& folder) override;
  Result<ScopedHandle> open(const ScopedHandle& folder, const std::filesystem::path& name) override;
  Result<EntryFacts> facts(const ScopedHandle& entry) override;
  // Deletes with POSIX semantics where the system has them (the name goes at once, also
  // while others hold the file open), else marks it for deletion at the last close; a
  // read-only entry loses its flag first.
  Result<void> remove(ScopedHandle entry) override;
};

// The top of a removal, opened by its path as itself (a link as the link).
Result<ScopedHandle> open_removal_top(const std::filesystem::path& path);

}  // namespace setup
