#include "window_run/worker_thread_win.h"

#include <objbase.h>
#include <windows.h>

#include <system_error>
#include <thread>

#include "common/scoped_resource_win.h"
#include "common/setup_error.h"
#include "startup/setup_state_win.h"

namespace setup {

namespace {

// A run that could not start must not leave the person on a progress screen that never
// moves: it ends like a failed system step, with Try again.
void show_start_failure(SetupState& state) {
  state.view.with([](SetupView& view) {
    view.error_ui_key = error_ui_key_for(SetupErrorKind::file_system);
    view.error_code = error_code_text(SetupErrorKind::file_system);
    view.screen = SetupScreen::RetryableError;
  });
  post_state_changed(state);
}

}  // namespace

void start_pipeline(const std::shared_ptr<SetupState>& state) {
  state->stop_requested.exchange(false);
  const auto view = snapshot(*state);
  std::optional<std::filesystem::path> chosen_root;
  if (view && view->location_chosen) chosen_root = view->install_location;
  try {
    std::thread([state, chosen_root] {
      const ScopedCom com;
      state->worker_entry(state, chosen_root);
    }).detach();
  } catch (const std::system_error&) {
    show_start_failure(*state);
  }
}

}  // namespace setup
