#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "common/setup_types.h"
#include "startup/setup_state.h"
#include "text/locale_table.h"

// The decisions of the setup window, without a window: what a click, a key, the timer or
// the worker's notification changes in the shared state, and what the window must then
// do. The window procedure turns messages into these calls and carries out the answer.
namespace setup {

// What the window does after a decision, in this order: change the language, open the
// folder picker, open a page, minimize, post the state-changed notification, start a
// pipeline run, repaint; then launch the installed client and/or destroy the window.
struct WindowEffects {
  std::optional<UiLanguage> switch_language;
  bool choose_location = false;
  std::optional<std::string> open_url;
  bool minimize = false;
  bool notify = false;
  bool start_pipeline = false;
  bool repaint = false;
  // Launch `launch_client` when set, then destroy the window (the done screen's end).
  bool launch_and_close = false;
  std::optional<std::filesystem::path> launch_client;
  bool destroy = false;

  friend bool operator==(const WindowEffects&, const WindowEffects&) = default;
};

// The region under a client point: the last region of the paint that contains it.
RegionId hit_test(std::span<const HitRegion> regions, std::int32_t x, std::int32_t y);
RegionId hit_test(SetupState& state, std::int32_t x, std::int32_t y);

// Whether Windows should drag the window at this point: on the title bar, unless the stop
// confirmation is open (then nothing behind the panel reacts, dragging included).
bool drags_window(SetupState& state, RegionId region);

// The region a press and its release agree on, or None: a press that moved off its
// region, or a release without a press, does nothing; None and TitleBar never act.
RegionId click_target(RegionId pressed, RegionId released);

// Close button, Alt+F4, the taskbar and Escape: on the progress screen they open the
// stop confirmation; anywhere else they stop the setup and close the window.
WindowEffects request_close(SetupState& state);

// Install, Open or Try again, by click or by Enter.
WindowEffects primary_action(SetupState& state, bool from_keyboard);

// The action of a clicked region (after click_target).
WindowEffects click(SetupState& state, RegionId region);

// Enter and Escape; every other key does nothing.
inline constexpr unsigned kKeyEnter = 0x0D;
inline constexpr unsigned kKeyEscape = 0x1B;
WindowEffects key_down(SetupState& state, unsigned virtual_key);

// The 33 ms timer: the done screen's automatic opening after three whole seconds, and
// repaints of the two animated cases (countdown, moving bar).
WindowEffects timer_tick(SetupState& state, std::chrono::steady_clock::time_point now);

// The state-changed notification: the first one that shows the done screen starts its
// countdown.
WindowEffects state_changed(SetupState& state, std::chrono::steady_clock::time_point now);

// The pointer moved to `region` (None when it left the window).
WindowEffects hover(SetupState& state, RegionId region);
// The left button went down on `region`.
WindowEffects press(SetupState& state, RegionId region);
// The left button came up on `region`: the click, when press and release agree.
WindowEffects release(SetupState& state, RegionId region);

// A screen reader's default action on an element: the click a person would make on its
// region, press and release, and only while the last paint left that region clickable.
WindowEffects default_action(SetupState& state, RegionId region);

// The install location for a folder picked by the user: the folder itself when it is
// already the product folder (ASCII case ignored), otherwise the product folder inside it.
std::filesystem::path install_location_for_choice(const std::filesystem::path& chosen);
// Stores a picked folder as the chosen install location, only while the welcome screen shows.
WindowEffects location_chosen(SetupState& state, const std::filesystem::path& chosen);

}  // namespace setup
