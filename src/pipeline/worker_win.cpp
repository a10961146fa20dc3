/*
 * Runs one install and carries its progress, waiting notices and final result into the shared
 * SetupState, posting a change after a waiting notice or result only when the store call returns
 * true.
 */
#include "pipeline/worker_win.h"

#include "download/transfer_meter.h"
#include "pipeline/system_run_win.h"
#include "pipeline/worker.h"
#include "startup/setup_state_win.h"

namespace setup {

void worker_main(const std::optional<std::string>& feed, std::shared_ptr<SetupState> state,
                 const std::optional<std::filesystem::path>& chosen_root) {
  TransferMeter meter(state, post_state_changed);
  const Result<InstallOutcome> result = run_on_system(
      feed, chosen_root, meter.sink(), [&state] { return state->stop_requested.load(); },
      [&state](bool waiting) {
        if (store_waiting(*state, waiting)) post_state_changed(*state);
      });
  if (store_run_result(*state, result)) post_state_changed(*state);
}

}  // namespace setup
