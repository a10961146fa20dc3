#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "common/setup_types.h"
#include "ui/draw_list.h"
#include "ui/screen_layout.h"

// The window's elements as a screen reader sees them, read from the frame the painter
// draws: every text, button, link, box and bar of the current screen with its name, role,
// state, place and default action. The window is custom-drawn, so without this it is one
// empty rectangle to Windows' accessibility clients.
namespace setup {

enum class AccessibleRole : std::uint8_t { push_button, radio_button, check_button, link, static_text, progress_bar };

struct AccessibleStates {
  // Drawn but not clickable: Install before the terms are accepted.
  bool unavailable = false;
  // The accepted terms box, the active language item.
  bool checked = false;
  // Under the pointer, and pressed on with the pointer still on it.
  bool hot = false;
  bool pressed = false;

  friend bool operator==(const AccessibleStates&, const AccessibleStates&) = default;
};

struct AccessibleElement {
  AccessibleRole role = AccessibleRole::static_text;
  // The text as drawn, in the current language.
  std::string name;
  // The progress bar's percent text; empty everywhere else.
  std::string value;
  // Screen pixels: the hit region or the text rectangle moved by the client's origin.
  Rect location;
  AccessibleStates states;
  // The region whose click the default action makes; None when the element has no action.
  RegionId action = RegionId::None;
  // What the default action does, in the current language; empty without an action.
  std::string action_name;

  friend bool operator==(const AccessibleElement&, const AccessibleElement&) = default;
};

// The client area's top-left corner on the screen.
struct ScreenOrigin {
  std::int32_t x = 0;
  std::int32_t y = 0;
};

// The elements of `frame`, laid out from `input`, in reading order: rows from top to bottom
// (elements whose heights overlap share a row), left to right in a row. While the stop
// confirmation is shown only what is drawn over the dimming counts: nothing under it reacts.
std::vector<AccessibleElement> accessible_elements(const Frame& frame, const LayoutInput& input, const TextLookup& text,
                                                   ScreenOrigin origin);

// The elements as a reader gets them while a dialog of the setup (the folder picker) is open
// over the window, which is disabled then: every element that acts reads unavailable and
// has no action, as nothing under the dialog can be clicked.
std::vector<AccessibleElement> behind_dialog(std::vector<AccessibleElement> elements);

// The elements under a screen point: the smallest one that contains it, as a 0-based index,
// or -1.
int accessible_element_at(const std::vector<AccessibleElement>& elements, std::int32_t x, std::int32_t y);

enum class AccessibleEventKind : std::uint8_t { reorder, name_change, value_change, state_change };

struct AccessibleEvent {
  AccessibleEventKind kind = AccessibleEventKind::reorder;
  // 0 for the window's client object itself, 1 + index for an element.
  int child = 0;

  friend bool operator==(const AccessibleEvent&, const AccessibleEvent&) = default;
};

// What a screen reader must hear about, from one frame's elements to the next: a different
// set of elements is a reorder of the whole client; a box ticked or Install enabled is a
// state change at once; changed texts and the bar's value are sent at most once per
// `kAccessibleTextEventGap`, the latest text then, so a download's figures do not flood
// the reader thirty times a second.
inline constexpr std::chrono::milliseconds kAccessibleTextEventGap{300};

class AccessibleEventTracker {
 public:
  std::vector<AccessibleEvent> update(const std::vector<AccessibleElement>& elements,
                                      std::chrono::steady_clock::time_point now);

 private:
  // The elements as last announced (names and values may lag behind the screen until the
  // gap has passed).
  std::vector<AccessibleElement> announced_;
  std::chrono::steady_clock::time_point last_text_event_{};
  bool any_text_event_ = false;
};

}  // namespace setup
