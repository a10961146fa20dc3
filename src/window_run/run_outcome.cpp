#include "window_run/run_outcome.h"

namespace setup {

bool store_run_result(SetupState& state, const Result<InstallOutcome>& result) {
  if (result) {
    state.view.with([&](SetupView& view) {
      view.install_location = result->layout.root;
      view.client_exe = result->layout.app_exe;
      view.screen = SetupScreen::Done;
      view.stage = SetupStage::finished;
    });
    return true;
  }
  const SetupErrorKind kind = result.error().kind();
  if (kind == SetupErrorKind::cancelled) return false;
  // Stage and figures keep their last values: the error screen does not show them, and a
  // retry resets them.
  state.view.with([&](SetupView& view) {
    view.error_ui_key = error_ui_key_for(kind);
    view.error_code = error_code_text(kind);
    view.screen = is_retryable(kind) ? SetupScreen::RetryableError : SetupScreen::FinalError;
  });
  // Told even when the lock was broken: the window then reads what it can.
  return true;
}

bool store_waiting(SetupState& state, bool waiting) {
  bool changed = false;
  state.view.with([&](SetupView& view) {
    changed = view.waiting_for_other_setup != waiting;
    view.waiting_for_other_setup = waiting;
  });
  return changed;
}

}  // namespace setup
