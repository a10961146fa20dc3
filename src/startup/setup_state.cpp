/*
 * Builds the state that window and worker share and gives short, locked access to it. The readers
 * copy their result out while the lock is held, so callers keep no reference into guarded data.
 * For a broken lock `with` yields an empty optional, which tr and tr_with turn into an empty
 * string.
 */
#include "startup/setup_state.h"

namespace setup {

SetupState::SetupState(std::chrono::steady_clock::time_point created_at, WorkerEntry worker_entry,
                       SetupView initial_view, bool language_is_english, LocaleTable locale_table)
    : created_at(created_at),
      worker_entry(std::move(worker_entry)),
      view(std::move(initial_view)),
      locale_table(std::move(locale_table)),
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

std::string tr(SetupState& state, std::string_view key) {
  return state.locale_table.with([&](const LocaleTable& table) { return table.text(key); }).value_or(std::string());
}

std::string tr_with(SetupState& state, std::string_view key, std::span<const TextArg> args) {
  return state.locale_table.with([&](const LocaleTable& table) { return table.text_with(key, args); })
      .value_or(std::string());
}

void switch_language(SetupState& state, UiLanguage language) {
  state.language_is_english.with([&](bool& is_english) { is_english = language == UiLanguage::English; });
  // Until the swap below, another thread can see the new flag beside the old texts, because the
  // two have separate locks.
  LocaleTable table = LocaleTable::load(language);
  state.locale_table.with([&](LocaleTable& current) { current = std::move(table); });
}

}  // namespace setup
