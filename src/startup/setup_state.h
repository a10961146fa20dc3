#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/guarded.h"
#include "common/setup_types.h"
#include "text/locale_table.h"

namespace setup {

// The fields the window paints from, all under the main lock.
struct SetupView {
  std::filesystem::path install_location;
  std::optional<std::filesystem::path> client_exe;
  std::optional<std::chrono::steady_clock::time_point> done_at;
  // Both point at constant texts of the program (error vocabulary), never built at run time.
  std::string_view error_ui_key;
  std::string_view error_code;
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  double speed = 0.0;
  bool location_chosen = false;
  bool terms_accepted = false;
  bool confirm_visible = false;
  bool update_mode = false;
  // The run found its install root held by another setup and waits for it.
  bool waiting_for_other_setup = false;
  SetupScreen screen = SetupScreen::Welcome;
  SetupStage stage = SetupStage::checking;

  friend bool operator==(const SetupView&, const SetupView&) = default;
};

struct SetupState;
using WorkerEntry = std::function<void(std::shared_ptr<SetupState>, std::optional<std::filesystem::path>)>;

// The one object the window and the worker share. Each guarded part has its own lock and
// no code holds two of them at once; `stop_requested` is the only unlocked field.
struct SetupState {
  SetupState(std::chrono::steady_clock::time_point created_at, WorkerEntry worker_entry, SetupView initial_view,
             bool language_is_english, LocaleTable locale_table);

  const std::chrono::steady_clock::time_point created_at;
  const WorkerEntry worker_entry;
  Guarded<SetupView> view;
  // The window, once created; opaque here so the state stays portable.
  Guarded<std::optional<void*>> window_handle;
  // The texts of the current language; read by the window only, through `tr`.
  Guarded<LocaleTable> locale_table;
  // Recorded by each paint for hit testing.
  Guarded<std::vector<HitRegion>> hit_regions;
  std::atomic<bool> stop_requested{false};
  Guarded<bool> language_is_english;
  Guarded<RegionId> hovered_region{RegionId::None};
  Guarded<RegionId> pressed_region{RegionId::None};
};

// The initial view of window mode: the proposed location, and the progress screen at
// once in update mode.
SetupView initial_view(std::filesystem::path install_location, bool update_mode);

// A copy of the view fields taken in one hold of the main lock, or nothing when the
// lock is broken.
std::optional<SetupView> snapshot(SetupState& state);

// The text of `key` in the current language (filled with `args`); empty when the table's
// lock is broken.
std::string tr(SetupState& state, std::string_view key);
std::string tr_with(SetupState& state, std::string_view key, std::span<const TextArg> args);

// Stores the language flag, then loads that language's table and puts it in place: one
// lock after the other, never both, and the table is built outside any lock. Both
// documents are parsed again even when the language stays the same.
void switch_language(SetupState& state, UiLanguage language);

}  // namespace setup
