#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>

#include "archive/zip_reader.h"
#include "common/file_store.h"
#include "common/setup_error.h"
#include "common/setup_types.h"

namespace setup {

// What an archive may hold. The product uses the defaults; tests shrink them.
struct ExtractionLimits {
  // Central-directory records, duplicates included; the reader refuses more before it
  // reads them.
  std::uint64_t max_entries = kMaxArchiveEntries;
  // Both the sum of the declared sizes and the bytes actually written.
  std::uint64_t max_total_bytes = 4294967296;
};

// Turns the verified archive into a fresh copy of its files in `staging_dir`, never
// writing outside it. The old staging folder goes first; then the archive's entry count
// and declared sizes are checked before anything is written; then every entry is
// extracted in the archive's order under the entry-name rules, links refused. Reports
// `verifying` at the start and `extracting` (bytes written, declared total) after each file.
// The stop flag is read before each entry. On failure the staging folder keeps what was
// written; the next run deletes it.
Result<void> extract_archive(const std::filesystem::path& archive, const std::filesystem::path& staging_dir,
                             FileStore& files, const ReportFn& report, const StopFn& stop_requested,
                             const ExtractionLimits& limits = {});

}  // namespace setup
