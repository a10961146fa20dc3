#include "startup/setup_state.h"

namespace setup {

SetupState::SetupState(std::chrono::steady_clock::time_point created_at, WorkerEntry worker_entry,
                       SetupView initial_view, bool language_is_english)
    : created_at(created_at),
      worker_entry(std::move(worker_entry)),
      view(std::move(initial_view)),
      language_is_english(language_is_english) {}

SetupView initial_view(std::filesystem::path install_location, bool update_mode) {
  SetupView view;
  view.install_location = std::move(install_location);
  view.update_mode = update_mode;
  view.screen = update_mode ? SetupScreen::Progress : SetupScreen::Welcome;
  view.stage = SetupStage::checking;
  return view;
}

std::optional<SetupView> snapshot(SetupState& state) {
  return state.view.with([](const SetupView& view) { return view; });
}

}  // namespace setup
