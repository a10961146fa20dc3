#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "common/file_store.h"
#include "common/setup_error.h"
#include "common/setup_types.h"
#include "file_update/file_list.h"
#include "file_update/release_files.h"

// An update by files: the staging folder built from the files an installation already
// holds and the archive's entries that differ, fetched by range, where the full path
// downloads and extracts the whole archive. The tree is the one extracting the archive
// gives, byte for byte: every file comes from bytes whose SHA-256 the file list names, and
// the list is the one whose size and digest the signed manifest names.
namespace setup {

struct FileUpdate {
  // What the signed manifest says of the archive and its list.
  std::uint64_t archive_size = 0;
  std::string archive_sha256;
  std::uint64_t list_size = 0;
  std::string list_sha256;
  // The installed files, the folder to fill, and where fetched entries are kept between
  // runs, each as "{sha256}" in lower-case hexadecimal.
  std::filesystem::path app_dir;
  std::filesystem::path staging_dir;
  std::filesystem::path kept_dir;
};

// The name of the folder under `.download` that keeps fetched entries.
inline constexpr std::string_view kKeptEntriesFolder = "files";

// Builds the staging folder, in this order:
//  1. the file list, fetched and checked against the manifest's size and digest, then read
//     under the archive's limits; names that Windows would merge are refused;
//  2. the old staging folder removed; folders and empty files made; every file whose
//     installed copy has the listed size copied into the staging folder while it is hashed
//     (reported as `verifying`), and kept when the digest is the listed one; a kept entry
//     of an earlier run hashed and used, or removed when it differs;
//  3. the entries still needed, one per digest, fetched by range (plan_ranges), each
//     checked against its local header, inflated, checked for size and SHA-256 and kept as
//     "{sha256}" (reported as `downloading` against the planned bytes);
//  4. the remaining files copied from the kept entries and from copies made in step 2,
//     each hashed again as it is copied (reported as `extracting`).
// Fails at the first problem, leaving the staging folder to be removed by the next
// attempt; the kept entries stay for the next run. A stop is cancelled.
Result<void> stage_by_files(const FileUpdate& update, ReleaseFiles& release, FileStore& files, const ReportFn& report,
                            const StopFn& stop_requested, const FileListLimits& limits = {});

}  // namespace setup
