#include "pipeline/pipeline_steps_win.h"

#include "download/archive_fetch_win.h"
#include "download/http_client_win.h"
#include "file_update/http_release_files_win.h"
#include "install/commit.h"
#include "install/finish_install.h"
#include "install/install_root_win.h"
#include "install/root_lock_win.h"
#include "pipeline/downgrade_guard.h"
#include "pipeline/finishing_system_win.h"
#include "pipeline/release_manifest.h"
#include "pipeline/release_staging.h"
#include "registry/uninstall_entry_win.h"
#include "startup/setup_logs_win.h"

namespace setup {

Result<ReleaseManifest> SystemPipelineSteps::fetch_and_verify_manifest(const ReleaseConfig& config) {
  // One client for both documents, manifest first; it is dropped with this run's step.
  HttpAgent agent = make_http_agent(config.user_agent);
  auto manifest = TRY(fetch_document(agent, config.manifest_url, kManifestCap));
  auto signature = TRY(fetch_document(agent, config.signature_url, kSignatureCap));
  return read_signed_manifest(config, manifest, signature);
}

Result<void> SystemPipelineSteps::check_downgrade(std::string_view offered_version) {
  return setup::check_downgrade(offered_version, registered_version());
}

Result<std::filesystem::path> SystemPipelineSteps::resolve_install_root(
    const std::optional<std::filesystem::path>& explicit_root) {
  return setup::resolve_install_root(explicit_root, [] { return registered_install_location(); });
}

Result<RootLock> SystemPipelineSteps::lock_install_root(const std::filesystem::path& root, const StopFn& stop_requested,
                                                        const std::function<void()>& on_waiting) {
  return setup::lock_install_root(root, stop_requested, on_waiting);
}

void SystemPipelineSteps::append_setup_log(const std::filesystem::path& log_file, std::string_view text) {
  setup::append_setup_log(log_file, text);
}

Result<InstallOutcome> SystemPipelineSteps::run_install_transaction(const ReleaseConfig& config,
                                                                    const ReleaseManifest& manifest,
                                                                    const InstallLayout& layout, const ReportFn& report,
                                                                    const StopFn& stop_requested) {
  FileStore& files = files_;
  // Before anything else: a swap that an earlier run could not finish gives the old client
  // back, so that even a run that fails from here on leaves it in place.
  (void)restore_interrupted_swap(layout, files);
  // A client of its own for the archive, used for this one transfer.
  HttpAgent agent = make_http_agent(config.user_agent);
  HttpArchiveFetch fetch(agent, manifest.archive_url);
  HttpReleaseFiles release_files(agent, manifest.file_list ? manifest.file_list->url : manifest.archive_url,
                                 manifest.archive_url);
  const auto log = [&layout](std::string_view text) { setup::append_setup_log(layout.log_file, text); };
  const StagedRelease staged =
      TRY(stage_release(manifest, layout, {fetch, release_files}, files, log, report, stop_requested));
  SystemFinishing system;
  system.set_log_file(layout.log_file);
  return finish_install(
      {layout, manifest.version, staged.partial_archive, config.custom_directory_mode, staged.kept_entries}, system,
      files, report);
}

}  // namespace setup
