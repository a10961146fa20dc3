#include "pipeline/pipeline.h"

namespace setup {

Result<InstallOutcome> run_pipeline(const ReleaseConfig& config, const ReportFn& report, const StopFn& stop_requested,
                                    PipelineSteps& steps) {
  report(SetupStage::checking, 0, 0);

  auto manifest = TRY(steps.fetch_and_verify_manifest(config));

  // With "--dir" the administrator fixed the folder and the version: no guard.
  if (!config.custom_directory_mode) {
    TRY(steps.check_downgrade(manifest.version));
  }

  auto root = TRY(steps.resolve_install_root(config.explicit_root));
  const InstallLayout layout = layout_for_root(root);

  steps.append_setup_log(layout.log_file, "install " + manifest.version + " from " + manifest.archive_url.href() +
                                              " feed " + config.manifest_url.href());

  auto outcome = steps.run_install_transaction(config, manifest, layout, report, stop_requested);
  if (outcome) {
    steps.append_setup_log(layout.log_file, "installed " + manifest.version);
  } else {
    steps.append_setup_log(layout.log_file, "failed " + outcome.error().text());
  }
  return outcome;
}

}  // namespace setup
