/*
 * Carries one pipeline run's progress, waiting flag and result into the shared state, telling the
 * window after a change is stored.
 */
#include "window_run/worker_win.h"

#include "download/transfer_meter.h"
#include "pipeline/system_run_win.h"
#include "startup/setup_state_win.h"
#include "window_run/progress_view.h"
#include "window_run/run_outcome.h"

namespace setup {

void worker_main(const SetupOptions& options, std::shared_ptr<SetupState> state,
                 const std::optional<std::filesystem::path>& chosen_root) {
  StateProgressView view(state, post_state_changed);
  TransferMeter meter(view);
  const Result<InstallOutcome> result = run_on_system(
      options, chosen_root, meter.sink(), [&state] { return state->stop_requested.load(); },
      [&state](bool waiting) {
        // Repeated reports post nothing: true, true, false on a clear flag posts twice.
        if (store_waiting(*state, waiting)) post_state_changed(*state);
      });
  // A cancelled run stores nothing and returns false, so no message is posted.
  if (store_run_result(*state, result)) post_state_changed(*state);
}

}  // namespace setup
