#pragma once

#include <filesystem>
#include <functional>
#include <string_view>

#include "common/file_store.h"
#include "common/install_layout.h"
#include "common/setup_error.h"
#include "common/setup_types.h"
#include "download/archive_download.h"
#include "file_update/release_files.h"
#include "pipeline/release_config.h"

namespace setup {

// Where the two ways of filling the staging folder reach the network.
struct ReleaseSources {
  ArchiveFetch& archive;
  ReleaseFiles& files;
};

// What a filled staging folder leaves behind for the end of the transaction to delete.
struct StagedRelease {
  std::filesystem::path partial_archive;
  std::filesystem::path kept_entries;
};

// Fills the staging folder with the release. An installation that already has its app
// folder, of a release whose manifest names a usable file list, is updated by files
// (stage_by_files). Where the manifest names none, or the installation has no app
// folder yet, or updating by files fails other than by a stop, the whole archive is
// downloaded, checked and extracted; the failure (or a list the manifest names in a way
// that cannot be used) is logged first as "update by files abandoned: {reason}". A stop
// ends the run as cancelled.
Result<StagedRelease> stage_release(const ReleaseManifest& manifest, const InstallLayout& layout,
                                    ReleaseSources sources, FileStore& files,
                                    const std::function<void(std::string_view)>& log, const ReportFn& report,
                                    const StopFn& stop_requested);

}  // namespace setup
