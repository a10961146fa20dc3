#include "pipeline/worker_win.h"

#include "common/file_store_win.h"
#include "download/transfer_meter.h"
#include "pipeline/pipeline.h"
#include "pipeline/pipeline_steps_win.h"
#include "pipeline/release_config.h"
#include "pipeline/worker.h"
#include "startup/setup_state_win.h"

namespace setup {

void worker_main(const std::optional<std::string>& feed, std::shared_ptr<SetupState> state,
                 const std::optional<std::filesystem::path>& chosen_root) {
  TransferMeter meter(state, post_state_changed);
  Result<InstallOutcome> result = fail(SetupErrorKind::cancelled);
  if (auto config = build_release_config(feed, chosen_root)) {
    WinFileStore files;
    SystemPipelineSteps steps(files);
    result = run_pipeline(
        *config, meter.sink(), [&state] { return state->stop_requested.load(); }, steps);
  } else {
    result = std::unexpected(config.error());
  }
  if (store_run_result(*state, result)) post_state_changed(*state);
}

}  // namespace setup
