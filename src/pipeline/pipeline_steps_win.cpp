#include "pipeline/pipeline_steps_win.h"

#include "startup/setup_logs_win.h"

namespace setup {
namespace {

// NOT BUILT YET: a step whose code has not been written ends the run here, plainly.
std::unexpected<SetupError> not_built_yet() { return fail(SetupErrorKind::file_system, "not built yet"); }

}  // namespace

Result<ReleaseManifest> SystemPipelineSteps::fetch_and_verify_manifest(const ReleaseConfig&) { return not_built_yet(); }

Result<void> SystemPipelineSteps::check_downgrade(std::string_view) { return not_built_yet(); }

Result<std::filesystem::path> SystemPipelineSteps::resolve_install_root(const std::optional<std::filesystem::path>&) {
  return not_built_yet();
}

void SystemPipelineSteps::append_setup_log(const std::filesystem::path& log_file, std::string_view text) {
  setup::append_setup_log(log_file, text);
}

Result<InstallOutcome> SystemPipelineSteps::run_install_transaction(const ReleaseConfig&, const ReleaseManifest&,
                                                                    const InstallLayout&, const ReportFn&,
                                                                    const StopFn&) {
  return not_built_yet();
}

}  // namespace setup
