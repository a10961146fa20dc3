/*
 * Runs one install by building the release configuration, a file store and the steps that use it,
 * then handing them to the pipeline. One process-wide wrapper slot, read whenever a SystemFiles is
 * constructed, decides whether a run gets the plain Windows store or one placed around it.
 */
#include "pipeline/system_run_win.h"

#include "common/file_store_win.h"
#include "pipeline/pipeline.h"
#include "pipeline/pipeline_steps_win.h"
#include "pipeline/release_config.h"

namespace setup {
namespace {

SystemFilesWrapper& system_files_wrapper() {
  static SystemFilesWrapper wrapper;
  return wrapper;
}

}  // namespace

Result<InstallOutcome> run_on_system(const SetupOptions& options,
                                     const std::optional<std::filesystem::path>& chosen_root, const ReportFn& report,
                                     const StopFn& stop_requested, const WaitNoticeFn& waiting) {
  const ReleaseConfig config = TRY(build_release_config(options.feed, chosen_root, options.custom_directories));
  SystemFiles files;
  SystemPipelineSteps steps(files.get());
  return run_pipeline(config, report, stop_requested, steps, waiting);
}

SystemFiles::SystemFiles() : system_(std::make_unique<WinFileStore>()) {
  // The wrapper receives a reference while system_ keeps ownership; wrapped_ is declared later, so
  // it is destroyed first. A null result leaves get() on system_.
  if (system_files_wrapper()) wrapped_ = system_files_wrapper()(*system_);
}

SystemFiles::~SystemFiles() = default;

void wrap_system_files(SystemFilesWrapper wrapper) { system_files_wrapper() = std::move(wrapper); }

}  // namespace setup
