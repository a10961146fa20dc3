#include "pipeline/pipeline_steps_win.h"

#include "download/http_client_win.h"
#include "install/install_root_win.h"
#include "pipeline/downgrade_guard.h"
#include "pipeline/release_manifest.h"
#include "registry/uninstall_entry_win.h"
#include "startup/setup_logs_win.h"

namespace setup {
namespace {

// NOT BUILT YET: a step whose code has not been written ends the run here, plainly.
std::unexpected<SetupError> not_built_yet() { return fail(SetupErrorKind::file_system, "not built yet"); }

}  // namespace

Result<ReleaseManifest> SystemPipelineSteps::fetch_and_verify_manifest(const ReleaseConfig& config) {
  // One client for both documents, manifest first; it is dropped with this run's step.
  HttpAgent agent = make_http_agent(config.user_agent);
  auto manifest = fetch_document(agent, config.manifest_url, kManifestCap);
  if (!manifest) return std::unexpected(manifest.error());
  auto signature = fetch_document(agent, config.signature_url, kSignatureCap);
  if (!signature) return std::unexpected(signature.error());
  return read_signed_manifest(config, *manifest, *signature);
}

Result<void> SystemPipelineSteps::check_downgrade(std::string_view offered_version) {
  return setup::check_downgrade(offered_version, registered_version());
}

Result<std::filesystem::path> SystemPipelineSteps::resolve_install_root(
    const std::optional<std::filesystem::path>& explicit_root) {
  return setup::resolve_install_root(explicit_root, [] { return registered_install_location(); });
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
