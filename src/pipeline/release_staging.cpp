#include "pipeline/release_staging.h"

#include <string>

#include "archive/extraction.h"
#include "common/utf.h"
#include "file_update/file_update.h"

namespace setup {
namespace {

Result<void> stage_by_files(const ReleaseManifest& manifest, const InstallLayout& layout, ReleaseFiles& release,
                            const std::filesystem::path& kept_entries, FileStore& files, const ReportFn& report,
                            const StopFn& stop_requested) {
  const FileUpdate update{manifest.archive_size,
                          manifest.archive_sha256,
                          manifest.file_list->size,
                          manifest.file_list->sha256,
                          layout.app_dir,
                          layout.staging_dir,
                          kept_entries};
  return setup::stage_by_files(update, release, files, report, stop_requested);
}

// The error's code with whatever detail it carries: the log form leaves out the details of
// kinds whose message says enough to a user, while this line is for whoever reads the log.
std::string abandon_reason(const SetupError& error) {
  std::string reason(error_code_text(error.kind()));
  if (!error.detail().empty()) reason += " (" + error.detail() + ")";
  return reason;
}

}  // namespace

Result<StagedRelease> stage_release(const ReleaseManifest& manifest, const InstallLayout& layout,
                                    ReleaseSources sources, FileStore& files,
                                    const std::function<void(std::string_view)>& log, const ReportFn& report,
                                    const StopFn& stop_requested) {
  const StagedRelease staged{layout.download_dir / path_from_text(partial_file_name(manifest.version)),
                             layout.download_dir / path_from_text(kKeptEntriesFolder)};

  // A first install has nothing to keep: it takes the whole archive, as does a release
  // without a file list.
  if (files.kind_of(layout.app_dir) == PathKind::directory) {
    if (manifest.file_list) {
      auto by_files =
          stage_by_files(manifest, layout, sources.files, staged.kept_entries, files, report, stop_requested);
      if (by_files) return staged;
      if (by_files.error().kind() == SetupErrorKind::cancelled) return std::unexpected(by_files.error());
      log("update by files abandoned: " + abandon_reason(by_files.error()));
    } else if (!manifest.file_list_refusal.empty()) {
      log("update by files abandoned: " + manifest.file_list_refusal);
    }
  }

  const ArchiveDownload archive{manifest.version, manifest.archive_size, manifest.archive_sha256, layout.download_dir};
  const auto downloaded = TRY(download_archive(archive, sources.archive, files, report, stop_requested));
  TRY(extract_archive(downloaded, layout.staging_dir, files, report, stop_requested));
  return staged;
}

}  // namespace setup
