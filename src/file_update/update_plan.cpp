/*
 * Groups wanted entries into ranged requests, and refuses lists whose names collide. plan_ranges
 * sorts by offset, measures the unwanted bytes between neighbours and joins across the smallest
 * gaps while a budget lasts; each gap left open starts a new range.
 */
#include "file_update/update_plan.h"

#include <algorithm>
#include <numeric>

#include "archive/entry_path.h"

namespace setup {

Result<void> check_names_apart(const FileList& list) {
  WindowsNameSet names;
  for (const ListedEntry& entry : list.entries) {
    if (auto collision = names.add(entry.name, relative_path(entry), entry.is_directory())) {
      return fail(SetupErrorKind::archive_invalid, "file list names collide: " + *collision);
    }
  }
  return {};
}

std::filesystem::path relative_path(const ListedEntry& entry) {
  // The list was read under the entry-name rules: a name they refuse never gets here.
  return entry_relative_path(entry.name).value();
}

std::uint64_t joined_gap_budget(std::uint64_t span_bytes) { return span_bytes / 32 + 32 * 1024; }

std::vector<FetchRange> plan_ranges(std::vector<const ListedEntry*> entries) {
  if (entries.empty()) return {};
  std::ranges::sort(entries, {}, &ListedEntry::offset);

  // gap[i] lies between entries i and i + 1.
  const std::size_t gaps = entries.size() - 1;
  std::vector<std::uint64_t> gap(gaps);
  std::uint64_t span_bytes = entries.back()->span;
  for (std::size_t i = 0; i < gaps; ++i) {
    // Unsigned, so it relies on the list's rule that no two spans overlap.
    gap[i] = entries[i + 1]->offset - (entries[i]->offset + entries[i]->span);
    span_bytes += entries[i]->span;
  }

  std::vector<std::size_t> smallest_first(gaps);
  std::iota(smallest_first.begin(), smallest_first.end(), std::size_t{0});
  std::ranges::stable_sort(smallest_first, {}, [&gap](std::size_t i) { return gap[i]; });
  std::vector<bool> joined(gaps, false);
  // Spans of 65536 bytes in all give 2048 + 32768 = 34816: gaps of 1000 and 20000 are joined,
  // leaving 13816, and one of 30000 stays open.
  std::uint64_t budget = joined_gap_budget(span_bytes);
  for (const std::size_t i : smallest_first) {
    if (gap[i] > budget) break;
    budget -= gap[i];
    joined[i] = true;
  }

  std::vector<FetchRange> ranges;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i == 0 || !joined[i - 1]) ranges.push_back({entries[i]->offset, 0, {}});
    ranges.back().entries.push_back(entries[i]);
    // Inclusive, as the Range header wants it: offset 0 with span 100 ends at 99.
    ranges.back().last = entries[i]->offset + entries[i]->span - 1;
  }
  return ranges;
}

}  // namespace setup
