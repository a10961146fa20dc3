#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "common/setup_error.h"
#include "file_update/file_list.h"

// What an update by files writes and what it asks the release host for, decided from the
// file list alone.
namespace setup {

// Refuses a list in which two names would be one file or folder on Windows (the same name
// twice, names that differ only in letter case, a file where another name needs a folder):
// which of them the extraction leaves depends on the order of its writes, so only the
// extraction itself may build that tree. Each entry of a list that passes is one file or
// folder of the tree, in the order the extraction writes it.
Result<void> check_names_apart(const FileList& list);

// Where an entry of a list that was read lies below the folder the archive is extracted to.
std::filesystem::path relative_path(const ListedEntry& entry);

// One request of the archive: bytes `first` to `last` (inclusive), holding the spans of
// `entries` in the order of their offsets and the gaps between them.
struct FetchRange {
  std::uint64_t first = 0;
  std::uint64_t last = 0;
  std::vector<const ListedEntry*> entries;

  std::uint64_t length() const { return last - first + 1; }
};

// Every byte the gaps joined into requests may add: a thirty-second of the spans asked
// for, plus 32 KiB.
std::uint64_t joined_gap_budget(std::uint64_t span_bytes);

// The requests for these entries (none empty, none overlapping): one per entry, except
// that neighbours (in the order of their offsets) share one where the gap between them
// is small. The smallest gaps are joined first, as long as the bytes of all joined gaps
// stay within joined_gap_budget, so a request saved never costs more than a few bytes.
std::vector<FetchRange> plan_ranges(std::vector<const ListedEntry*> entries);

}  // namespace setup
