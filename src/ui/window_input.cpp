/*
 * Turns the window's clicks, keys, pointer moves and timer ticks into changes of the shared state
 * and a WindowEffects value, which the window's carry_out then performs; no window call is made
 * here. A mouse click goes from hit_test through press and release to click, and a screen reader's
 * action joins the same path in default_action. Decisions are read from a snapshot or made inside
 * a `with` call on the field concerned, and each function has a fallback for a state that cannot
 * be read.
 */
#include "ui/window_input.h"

#include <algorithm>
#include <utility>

#include "common/ascii.h"
#include "common/product.h"
#include "common/utf.h"
#include "text/web_pages.h"
#include "ui/screen_layout.h"

namespace setup {

namespace {

// Relies on the numeric values of RegionId: those below 2 never react to a click. The window picks
// its hand cursor by the same threshold, so both must change together.
bool is_clickable(RegionId region) { return static_cast<std::uint8_t>(region) >= 2; }

WindowEffects notify() {
  WindowEffects effects;
  effects.notify = true;
  return effects;
}

WindowEffects repaint() {
  WindowEffects effects;
  effects.repaint = true;
  return effects;
}

// The stop flag is raised before the effect is returned, so it is already set when carry_out
// destroys the window.
WindowEffects stop_and_close(SetupState& state) {
  state.stop_requested.exchange(true);
  WindowEffects effects;
  effects.destroy = true;
  return effects;
}

// Starts the done screen's client, or nothing when no client was reported, and closes.
WindowEffects launch_result_and_close(const SetupView& view) {
  WindowEffects effects;
  effects.launch_and_close = true;
  effects.launch_client = view.client_exe;
  return effects;
}

// An unreadable language counts as English.
UiLanguage current_language(SetupState& state) {
  const auto english = state.language_is_english.with([](bool value) { return value; });
  return english.value_or(true) ? UiLanguage::English : UiLanguage::Turkish;
}

WindowEffects open(std::string url) {
  WindowEffects effects;
  effects.open_url = std::move(url);
  return effects;
}

// The check and the switch to Progress happen in one `with` call, so a second click finds
// Progress, leaves `switched` false and starts no second run.
WindowEffects start_install(SetupState& state) {
  bool switched = false;
  state.view.with([&](SetupView& view) {
    if (view.screen == SetupScreen::Welcome && view.terms_accepted && !view.confirm_visible) {
      view.screen = SetupScreen::Progress;
      switched = true;
    }
  });
  WindowEffects effects = notify();
  effects.start_pipeline = switched;
  return effects;
}

// Stage and counters go back to their starting values so that the new run does not open with the
// failed run's progress. The screen is not checked here; primary_action has done that.
WindowEffects try_again(SetupState& state) {
  const bool written = state.view.with([](SetupView& view) {
    view.screen = SetupScreen::Progress;
    view.stage = SetupStage::checking;
    view.done = 0;
    view.total = 0;
    view.speed = 0.0;
  });
  WindowEffects effects = notify();
  // A broken state cannot show the run, so none is started.
  effects.start_pipeline = written;
  return effects;
}

// ConfirmContinue just hides the confirmation panel; the run is not touched.
WindowEffects set_flag(SetupState& state, RegionId region) {
  switch (region) {
    case RegionId::TermsCheckbox:
      state.view.with([](SetupView& view) { view.terms_accepted = !view.terms_accepted; });
      return notify();
    case RegionId::ConfirmContinue:
      state.view.with([](SetupView& view) { view.confirm_visible = false; });
      return notify();
    default:
      return {};
  }
}

}  // namespace

RegionId hit_test(std::span<const HitRegion> regions, std::int32_t x, std::int32_t y) {
  // Searched from the back, so where regions overlap the one added last wins. Right and bottom
  // edges are exclusive: a region from 10 to 20 takes x = 19, and x = 20 belongs to a neighbour
  // starting there.
  for (auto it = regions.rbegin(); it != regions.rend(); ++it) {
    if (it->left <= x && x < it->right && it->top <= y && y < it->bottom) return it->id;
  }
  return RegionId::None;
}

RegionId hit_test(SetupState& state, std::int32_t x, std::int32_t y) {
  const auto regions = state.hit_regions.with([](const std::vector<HitRegion>& list) { return list; });
  return regions ? hit_test(*regions, x, y) : RegionId::None;
}

bool drags_window(SetupState& state, RegionId region) {
  if (region != RegionId::TitleBar) return false;
  const auto view = snapshot(state);
  // Without a readable state the panel counts as closed.
  return !view || !view->confirm_visible;
}

// A press on one region released over another cancels the click.
RegionId click_target(RegionId pressed, RegionId released) {
  if (pressed != released || !is_clickable(released)) return RegionId::None;
  return released;
}

// During Progress this merely opens the confirmation panel; the window stays until ConfirmStop is
// clicked. On the other screens it stops and closes at once.
WindowEffects request_close(SetupState& state) {
  bool confirmation = false;
  state.view.with([&](SetupView& view) {
    if (view.screen == SetupScreen::Progress) {
      view.confirm_visible = true;
      confirmation = true;
    }
  });
  // A state that cannot be read still lets the person close the window.
  return confirmation ? notify() : stop_and_close(state);
}

WindowEffects primary_action(SetupState& state, bool from_keyboard) {
  const auto view = snapshot(state);
  // An open confirmation panel blocks the button beneath it, for Enter as well as for clicks.
  if (!view || view->confirm_visible) return {};
  switch (view->screen) {
    case SetupScreen::Welcome:
      // Only a click installs: the terms must be accepted on purpose.
      if (from_keyboard || !view->terms_accepted) return {};
      return start_install(state);
    case SetupScreen::Done:
      return launch_result_and_close(*view);
    case SetupScreen::RetryableError:
      return try_again(state);
    case SetupScreen::Progress:
    case SetupScreen::FinalError:
      return {};
  }
  return {};
}

WindowEffects click(SetupState& state, RegionId region) {
  WindowEffects effects;
  switch (region) {
    case RegionId::None:
    case RegionId::TitleBar:
      return {};
    case RegionId::Minimize:
      effects.minimize = true;
      return effects;
    case RegionId::Close:
      return request_close(state);
    case RegionId::LanguageTurkish:
      effects.switch_language = UiLanguage::Turkish;
      return effects;
    case RegionId::LanguageEnglish:
      effects.switch_language = UiLanguage::English;
      return effects;
    case RegionId::ChangeLocation:
      effects.choose_location = true;
      return effects;
    case RegionId::TermsCheckbox:
    case RegionId::ConfirmContinue:
      return set_flag(state, region);
    case RegionId::TermsLink:
      return open(legal_page_url(current_language(state), "terms"));
    case RegionId::PrivacyLink:
      return open(legal_page_url(current_language(state), "privacy"));
    case RegionId::PrimaryButton:
      return primary_action(state, false);
    case RegionId::HelpLink:
      return open(help_page_url());
    case RegionId::ConfirmStop:
      return stop_and_close(state);
  }
  return {};
}

// During Progress, Escape alternates: the first press opens the confirmation panel through
// request_close, the next hides it as ConfirmContinue would.
WindowEffects key_down(SetupState& state, unsigned virtual_key) {
  if (virtual_key == kKeyEnter) return primary_action(state, true);
  if (virtual_key != kKeyEscape) return {};
  const auto view = snapshot(state);
  if (view && view->confirm_visible) return set_flag(state, RegionId::ConfirmContinue);
  return request_close(state);
}

WindowEffects timer_tick(SetupState& state, std::chrono::steady_clock::time_point now) {
  const auto view = snapshot(state);
  if (!view) return {};
  // The cast drops fractions of a second, so the client starts once three full seconds have
  // passed: 2999 ms gives 2 and waits, 3000 ms gives 3 and launches.
  if (view->screen == SetupScreen::Done && view->done_at &&
      std::chrono::duration_cast<std::chrono::seconds>(now - *view->done_at).count() > 2) {
    return launch_result_and_close(*view);
  }
  // These screens change with time alone, so they need a paint on each tick; the others are
  // repainted when something happens.
  if (view->screen == SetupScreen::Done || (view->screen == SetupScreen::Progress && !known_fraction(*view))) {
    return repaint();
  }
  return {};
}

// The first notice that finds the done screen stamps `done_at`, which starts timer_tick's
// countdown, and asks for one more notice. That one finds the stamp set, so the notices do not go
// on forever.
WindowEffects state_changed(SetupState& state, std::chrono::steady_clock::time_point now) {
  bool started = false;
  state.view.with([&](SetupView& view) {
    if (view.screen == SetupScreen::Done && !view.done_at) {
      view.done_at = now;
      started = true;
    }
  });
  WindowEffects effects = repaint();
  effects.notify = started;
  return effects;
}

WindowEffects hover(SetupState& state, RegionId region) {
  // Pointer moves arrive constantly; swapping in the new region and comparing it with the old one
  // limits repaints to real changes.
  const auto previous = state.hovered_region.with([&](RegionId& hovered) { return std::exchange(hovered, region); });
  if (previous && *previous == region) return {};
  return repaint();
}

WindowEffects press(SetupState& state, RegionId region) {
  state.pressed_region.with([&](RegionId& pressed) { pressed = region; });
  return repaint();
}

WindowEffects release(SetupState& state, RegionId region) {
  // Taking the pressed region also clears it, so a release without a new press clicks nothing.
  const auto pressed = state.pressed_region.with([](RegionId& value) { return std::exchange(value, RegionId::None); });
  const RegionId target = click_target(pressed.value_or(RegionId::None), region);
  WindowEffects effects = click(state, target);
  // Needed even when nothing was clicked, because the pressed look has to go.
  effects.repaint = true;
  return effects;
}

// A reader may act on an element that has since left the screen, so the region must still be among
// the current hit regions. Going through press and release then applies the same rules as a mouse
// click, including that the terms must be accepted before installing.
WindowEffects default_action(SetupState& state, RegionId region) {
  const bool shown = state.hit_regions
                         .with([&](const std::vector<HitRegion>& regions) {
                           return std::ranges::any_of(regions, [&](const HitRegion& r) { return r.id == region; });
                         })
                         .value_or(false);
  if (!shown || !is_clickable(region)) return {};
  press(state, region);
  return release(state, region);
}

// Keeps the product folder from being nested in itself: choosing D:\Apps appends
// kProductFolderName, while choosing a folder already so named, in whatever ASCII case, returns it
// unchanged.
std::filesystem::path install_location_for_choice(const std::filesystem::path& chosen) {
  if (equals_ignoring_ascii_case(path_text(chosen.filename()), kProductFolderName)) return chosen;
  return chosen / path_from_text(kProductFolderName);
}

WindowEffects location_chosen(SetupState& state, const std::filesystem::path& chosen) {
  const std::filesystem::path location = install_location_for_choice(chosen);
  bool taken = false;
  state.view.with([&](SetupView& view) {
    // The run may have started while the picker was open (a key or a reader's action that
    // reached the window meanwhile): its folder is settled, and a late choice must not
    // change what the screens say it is.
    if (view.screen != SetupScreen::Welcome) return;
    view.install_location = location;
    view.location_chosen = true;
    taken = true;
  });
  // A refused choice yields no effects, so carry_out posts no notice for it.
  return taken ? notify() : WindowEffects{};
}

}  // namespace setup
