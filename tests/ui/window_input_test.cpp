/*
 * Checks the setup window's input rules without creating a window: mouse, key, close and timer
 * events go in as plain function calls. Most tests build a SetupState from a prepared SetupView,
 * feed it events, then compare the returned WindowEffects with what the shared view now holds. The
 * effects are requests such as destroy, start_pipeline or open_url, and nothing here carries them
 * out, so a test can ask for a launch or a new run without side effects. Time is passed in as an
 * argument, which lets the countdown be tested without waiting. Calls on one state build on each
 * other, so the order of the steps within a test matters.
 */
#include "ui/window_input.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <vector>

#include "common/build_settings.h"
#include "common/utf.h"
#include "startup/setup_state.h"

namespace setup {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A value-initialized time point is the clock's epoch. Tests express moments as offsets from it,
// so results never depend on when they run.
const Clock::time_point kStart{};

// The one flag sets both the state's language and the locale table loaded for it, so the two
// cannot disagree. The view is moved in, and a test that passes a named view hands over a copy.
std::shared_ptr<SetupState> make_state(SetupView view, bool english = true) {
  return std::make_shared<SetupState>(kStart, WorkerEntry{}, std::move(view), english,
                                      LocaleTable::load(english ? UiLanguage::English : UiLanguage::Turkish));
}

// Changes the screen and leaves the other fields as initial_view set them. A Done view made this
// way has no client path and no done_at, so tests that need these must supply them.
SetupView screen_view(SetupScreen screen) {
  SetupView view = initial_view("C:/OrvaneKell", false);
  view.screen = screen;
  return view;
}

// Returns a copy, so a view taken before an action keeps its old values for comparison. The
// snapshot is dereferenced without a check, so use this on states whose view can still be read.
SetupView view_of(SetupState& state) { return *snapshot(state); }

// Leaves the view's lock in the state that follows an exception thrown while it was held. The
// exception has to escape the callback to have that effect, and it is caught here so that the test
// can go on.
void break_main_lock(SetupState& state) {
  try {
    // An int is thrown because the handler below catches exactly int; another type would pass
    // through and fail the test.
    state.view.with([](SetupView&) { throw 1; });
  } catch (int) {
  }
}

TEST(HitTestTest, LaterRegionsWinAndEdgesAreExclusive) {
  // Close lies wholly inside the title bar's rectangle, so the order counts: with Close listed
  // first, the title bar would win at (674, 0) and the button could not be hit.
  const std::vector<HitRegion> regions = {
      {RegionId::TitleBar, 0, 0, 720, 40},
      {RegionId::Close, 674, 0, 720, 40},
      {RegionId::PrimaryButton, 512, 336, 688, 388},
  };
  struct Case {
    std::int32_t x, y;
    RegionId expected;
  };
  // Left and top belong to a region, right and bottom do not. With a right edge of 720, x = 719
  // hits Close and x = 720 hits nothing; (700, 40) is one row below the title bar.
  for (const Case& c : std::vector<Case>{{0, 0, RegionId::TitleBar},
                                         {673, 39, RegionId::TitleBar},
                                         {674, 0, RegionId::Close},
                                         {719, 39, RegionId::Close},
                                         {720, 10, RegionId::None},
                                         {700, 40, RegionId::None},
                                         {512, 336, RegionId::PrimaryButton},
                                         {687, 387, RegionId::PrimaryButton},
                                         {688, 387, RegionId::None},
                                         {-1, 5, RegionId::None}}) {
    EXPECT_EQ(hit_test(regions, c.x, c.y), c.expected) << c.x << "," << c.y;
  }
}

TEST(ClickTargetTest, PressAndReleaseMustAgreeOnAClickableRegion) {
  struct Case {
    RegionId pressed, released, expected;
  };
  for (const Case& c : std::vector<Case>{
           {RegionId::PrimaryButton, RegionId::PrimaryButton, RegionId::PrimaryButton},
           {RegionId::PrimaryButton, RegionId::None, RegionId::None},  // pressed on Install, moved off
           {RegionId::None, RegionId::PrimaryButton, RegionId::None},  // pressed outside, released on it
           {RegionId::TermsLink, RegionId::PrivacyLink, RegionId::None},
           {RegionId::TitleBar, RegionId::TitleBar, RegionId::None},  // never acts
           {RegionId::Minimize, RegionId::Minimize, RegionId::Minimize},
       }) {
    EXPECT_EQ(click_target(c.pressed, c.released), c.expected);
  }
}

// Walks one state from the untouched welcome screen to a started run. Each refused attempt is
// followed by a check that the screen is still Welcome, so a start in the wrong place shows up
// where it happens.
TEST(WindowInputTest, InstallStartsOnlyFromAClickWithTheTermsAccepted) {
  auto state = make_state(screen_view(SetupScreen::Welcome));

  // Not accepted yet: nothing, by click or key.
  EXPECT_EQ(release(*state, RegionId::PrimaryButton).start_pipeline, false);
  // press records the region in the state and release compares against it, so a full click takes
  // both calls. The release before this one had no press to match.
  press(*state, RegionId::PrimaryButton);
  EXPECT_FALSE(release(*state, RegionId::PrimaryButton).start_pipeline);
  EXPECT_EQ(view_of(*state).screen, SetupScreen::Welcome);

  // Accepting the terms goes through the same press and release pair as a button, and the changed
  // view is reported through notify.
  press(*state, RegionId::TermsCheckbox);
  EXPECT_TRUE(release(*state, RegionId::TermsCheckbox).notify);
  EXPECT_TRUE(view_of(*state).terms_accepted);

  // Enter never installs.
  EXPECT_EQ(key_down(*state, kKeyEnter), WindowEffects{});
  EXPECT_EQ(view_of(*state).screen, SetupScreen::Welcome);

  // Press on Install, move off, release: nothing. Press outside, release on it: nothing.
  press(*state, RegionId::PrimaryButton);
  EXPECT_FALSE(release(*state, RegionId::None).start_pipeline);
  press(*state, RegionId::None);
  EXPECT_FALSE(release(*state, RegionId::PrimaryButton).start_pipeline);
  EXPECT_EQ(view_of(*state).screen, SetupScreen::Welcome);

  // With the terms accepted and both halves on the button, one release must move the view to
  // Progress and ask for the pipeline.
  press(*state, RegionId::PrimaryButton);
  const WindowEffects effects = release(*state, RegionId::PrimaryButton);
  EXPECT_TRUE(effects.start_pipeline);
  EXPECT_TRUE(effects.notify);
  EXPECT_EQ(view_of(*state).screen, SetupScreen::Progress);
  // release clears the remembered region. If it stayed set, a later release over the button would
  // count as a click without a new press.
  EXPECT_EQ(state->pressed_region.with([](RegionId id) { return id; }), RegionId::None);

  // The second click of a double click finds the progress screen: no second run.
  EXPECT_FALSE(primary_action(*state, false).start_pipeline);
}

TEST(WindowInputTest, UncheckingTheTermsDisablesInstallAgain) {
  SetupView view = screen_view(SetupScreen::Welcome);
  view.terms_accepted = true;
  auto state = make_state(view);
  // click takes the region directly, skipping the press and release pairing that has its own test.
  // The terms start out accepted here, so this one click turns them off.
  click(*state, RegionId::TermsCheckbox);
  EXPECT_FALSE(view_of(*state).terms_accepted);
  EXPECT_FALSE(primary_action(*state, false).start_pipeline);
}

// Escape and the close button must behave alike on each screen. During Progress both open the
// confirmation and leave the stop flag alone; on the other four screens both destroy the window
// and set the flag.
TEST(WindowInputTest, EscapeAndCloseByScreen) {
  struct Case {
    SetupScreen screen;
    bool confirmation;  // otherwise the window closes with the stop flag set
  };
  for (const Case& c : std::vector<Case>{{SetupScreen::Welcome, false},
                                         {SetupScreen::Progress, true},
                                         {SetupScreen::Done, false},
                                         {SetupScreen::RetryableError, false},
                                         {SetupScreen::FinalError, false}}) {
    for (const bool by_key : {true, false}) {
      // A fresh state for each way of closing, because the first one leaves its stop flag or
      // confirmation behind.
      auto state = make_state(screen_view(c.screen));
      const WindowEffects effects = by_key ? key_down(*state, kKeyEscape) : click(*state, RegionId::Close);
      EXPECT_EQ(view_of(*state).confirm_visible, c.confirmation) << static_cast<int>(c.screen);
      EXPECT_EQ(effects.destroy, !c.confirmation);
      // Opening the confirmation changes the view and so needs a notify. Closing reports destroy
      // instead.
      EXPECT_EQ(effects.notify, c.confirmation);
      EXPECT_EQ(state->stop_requested.load(), !c.confirmation);
      EXPECT_FALSE(effects.launch_and_close);
    }
  }
}

TEST(WindowInputTest, TheConfirmationBlocksEverythingButItsButtons) {
  auto state = make_state(screen_view(SetupScreen::Progress));
  state->hit_regions.with([](std::vector<HitRegion>& regions) { regions = {{RegionId::TitleBar, 0, 0, 720, 40}}; });
  EXPECT_TRUE(drags_window(*state, RegionId::TitleBar));
  EXPECT_FALSE(drags_window(*state, RegionId::Close));

  // On the progress screen Escape opens the panel; pressed again further down, with the panel
  // open, it closes it. The same key therefore means different things depending on
  // confirm_visible.
  key_down(*state, kKeyEscape);
  ASSERT_TRUE(view_of(*state).confirm_visible);
  EXPECT_FALSE(drags_window(*state, RegionId::TitleBar));

  // Alt+F4 or the taskbar keep the panel open; Enter does nothing.
  EXPECT_FALSE(request_close(*state).destroy);
  EXPECT_TRUE(view_of(*state).confirm_visible);
  EXPECT_EQ(key_down(*state, kKeyEnter), WindowEffects{});

  // A retryable failure under the open panel: the panel stays, Try again waits for it.
  state->view.with([](SetupView& view) { view.screen = SetupScreen::RetryableError; });
  // Without the panel this call on a retryable error would start a new run, as the Try again test
  // shows. The open panel must hold it back with no effects at all.
  EXPECT_EQ(primary_action(*state, false), WindowEffects{});

  // Escape closes the panel like "Keep installing".
  key_down(*state, kKeyEscape);
  EXPECT_FALSE(view_of(*state).confirm_visible);
  EXPECT_FALSE(state->stop_requested.load());

  // The steps above left the screen at RetryableError with the panel closed, so both fields are
  // put back before the stop button is tried.
  state->view.with([](SetupView& view) {
    view.screen = SetupScreen::Progress;
    view.confirm_visible = true;
  });
  const WindowEffects stop = click(*state, RegionId::ConfirmStop);
  EXPECT_TRUE(stop.destroy);
  EXPECT_TRUE(state->stop_requested.load());

  // The stop flag is still set from the previous click, so this step looks at the panel alone.
  state->view.with([](SetupView& view) { view.confirm_visible = true; });
  EXPECT_TRUE(click(*state, RegionId::ConfirmContinue).notify);
  EXPECT_FALSE(view_of(*state).confirm_visible);
}

TEST(WindowInputTest, DoneScreenCountsDownThreeWholeSecondsThenOpensTheClient) {
  SetupView view = screen_view(SetupScreen::Progress);
  auto state = make_state(view);
  state->view.with([](SetupView& v) {
    v.screen = SetupScreen::Done;
    v.stage = SetupStage::finished;
    v.client_exe = std::filesystem::path("C:/OrvaneKell/Orvane Kell/Orvane Kell.exe");
  });

  // Before the window has seen the done screen the timer only repaints the countdown.
  EXPECT_EQ(timer_tick(*state, kStart + 10s).launch_and_close, false);

  // Deliberately later than kStart, so that a countdown measured from the start of the program
  // would give different results from one measured from the done screen.
  const Clock::time_point done = kStart + 5s;
  // The first state_changed that finds the done screen stamps done_at, and the countdown runs from
  // that stamp.
  const WindowEffects first = state_changed(*state, done);
  EXPECT_TRUE(first.notify);
  EXPECT_TRUE(first.repaint);
  EXPECT_EQ(view_of(*state).done_at, done);
  // Later notifications keep the first time.
  EXPECT_FALSE(state_changed(*state, done + 1s).notify);
  // Were the stamp moved by the second call, the tick at 3000 ms would see only 2000 ms elapsed
  // and the client would open a second late.
  EXPECT_EQ(view_of(*state).done_at, done);

  // The limit is a full three seconds: 2999 ms still only repaints, and 3000 ms launches.
  for (const auto elapsed : {0ms, 1000ms, 2999ms}) {
    const WindowEffects tick = timer_tick(*state, done + elapsed);
    EXPECT_FALSE(tick.launch_and_close) << elapsed.count();
    EXPECT_TRUE(tick.repaint);
  }
  const WindowEffects open = timer_tick(*state, done + 3000ms);
  EXPECT_TRUE(open.launch_and_close);
  EXPECT_EQ(open.launch_client, std::filesystem::path("C:/OrvaneKell/Orvane Kell/Orvane Kell.exe"));

  // Open and Enter do the same at once.
  EXPECT_TRUE(primary_action(*state, false).launch_and_close);
  EXPECT_TRUE(key_down(*state, kKeyEnter).launch_and_close);
}

// launch_and_close and launch_client are separate: an empty launch_client means there is nothing
// to start, and the window still closes.
TEST(WindowInputTest, OpenWithoutAReportedClientJustCloses) {
  auto state = make_state(screen_view(SetupScreen::Done));
  const WindowEffects effects = click(*state, RegionId::PrimaryButton);
  EXPECT_TRUE(effects.launch_and_close);
  EXPECT_FALSE(effects.launch_client);
}

TEST(WindowInputTest, TryAgainResetsTheFiguresAndStartsANewRun) {
  // Enter is accepted here although it never installs from the welcome screen, since the terms
  // were already dealt with before a run could fail.
  for (const bool by_key : {false, true}) {
    SetupView view = screen_view(SetupScreen::RetryableError);
    // Every figure starts away from its reset value, so a field the retry forgot to clear would be
    // noticed.
    view.stage = SetupStage::downloading;
    view.done = 500;
    view.total = 1000;
    view.speed = 42.0;
    view.error_ui_key = "error.network";
    auto state = make_state(view);
    const WindowEffects effects = by_key ? key_down(*state, kKeyEnter) : click(*state, RegionId::PrimaryButton);
    EXPECT_TRUE(effects.start_pipeline);
    EXPECT_TRUE(effects.notify);
    // One copy serves all the checks below, so they describe the same moment.
    const SetupView after = view_of(*state);
    EXPECT_EQ(after.screen, SetupScreen::Progress);
    EXPECT_EQ(after.stage, SetupStage::checking);
    EXPECT_EQ(after.done, 0u);
    EXPECT_EQ(after.total, 0u);
    EXPECT_EQ(after.speed, 0.0);
  }
  // A final error offers nothing.
  auto final_error = make_state(screen_view(SetupScreen::FinalError));
  EXPECT_EQ(key_down(*final_error, kKeyEnter), WindowEffects{});
  EXPECT_EQ(click(*final_error, RegionId::PrimaryButton), WindowEffects{});
}

TEST(WindowInputTest, TimerRepaintsOnlyTheAnimatedScreens) {
  struct Case {
    SetupScreen screen;
    SetupStage stage;
    std::uint64_t total;
    bool repaint;
  };
  // Progress repaints on the timer where the bar moves by itself: while checking, verifying and
  // installing whatever the total, and while downloading only as long as the total is 0. With a
  // total of 10, downloading and extracting need no timer repaint.
  for (const Case& c : std::vector<Case>{
           {SetupScreen::Welcome, SetupStage::checking, 0, false},
           {SetupScreen::RetryableError, SetupStage::downloading, 10, false},
           {SetupScreen::FinalError, SetupStage::checking, 0, false},
           {SetupScreen::Progress, SetupStage::checking, 0, true},     // moving bar
           {SetupScreen::Progress, SetupStage::downloading, 0, true},  // no total yet
           {SetupScreen::Progress, SetupStage::downloading, 10, false},
           {SetupScreen::Progress, SetupStage::verifying, 10, true},
           {SetupScreen::Progress, SetupStage::extracting, 10, false},
           {SetupScreen::Progress, SetupStage::installing, 10, true},
           {SetupScreen::Progress, SetupStage::finished, 0, false},
           {SetupScreen::Done, SetupStage::finished, 0, true},  // countdown
       }) {
    SetupView view = screen_view(c.screen);
    view.stage = c.stage;
    view.total = c.total;
    auto state = make_state(view);
    // One second after kStart is enough for the Done row, because done_at was never stamped there
    // and no launch can come due.
    EXPECT_EQ(timer_tick(*state, kStart + 1s).repaint, c.repaint)
        << static_cast<int>(c.screen) << " stage " << static_cast<int>(c.stage);
  }
}

TEST(WindowInputTest, ClickActionsByRegion) {
  auto english = make_state(screen_view(SetupScreen::Welcome));
  const std::string site(build_settings::web_site);
  // The legal pages carry the state's language in their path, /en/ or /tr/, while the support page
  // has a single address for both.
  EXPECT_EQ(click(*english, RegionId::TermsLink).open_url, site + "/en/legal/terms");
  EXPECT_EQ(click(*english, RegionId::PrivacyLink).open_url, site + "/en/legal/privacy");
  EXPECT_EQ(click(*english, RegionId::HelpLink).open_url, site + "/support");
  EXPECT_TRUE(click(*english, RegionId::Minimize).minimize);
  EXPECT_TRUE(click(*english, RegionId::ChangeLocation).choose_location);
  EXPECT_EQ(click(*english, RegionId::LanguageTurkish).switch_language, UiLanguage::Turkish);
  // Choosing the language already in use is still reported; click does not filter it out.
  EXPECT_EQ(click(*english, RegionId::LanguageEnglish).switch_language, UiLanguage::English);
  EXPECT_EQ(click(*english, RegionId::TitleBar), WindowEffects{});

  auto turkish = make_state(screen_view(SetupScreen::Welcome), false);
  EXPECT_EQ(click(*turkish, RegionId::PrivacyLink).open_url, site + "/tr/legal/privacy");
}

TEST(WindowInputTest, HoverRepaintsOnlyWhenTheRegionChanges) {
  auto state = make_state(screen_view(SetupScreen::Welcome));
  // A new state starts with no region hovered, so moving over nothing is not a change.
  EXPECT_FALSE(hover(*state, RegionId::None).repaint);
  EXPECT_TRUE(hover(*state, RegionId::PrimaryButton).repaint);
  EXPECT_FALSE(hover(*state, RegionId::PrimaryButton).repaint);
  EXPECT_TRUE(hover(*state, RegionId::None).repaint);
}

TEST(WindowInputTest, ABrokenStateStillLetsThePersonClose) {
  auto state = make_state(screen_view(SetupScreen::Progress));
  break_main_lock(*state);
  // A readable Progress view would ask for confirmation first. When the view cannot be read the
  // close goes through at once, since a panel that cannot be shown would trap the person in the
  // window.
  EXPECT_TRUE(request_close(*state).destroy);
  // Actions that depend on the view return empty effects rather than throwing, while dragging by
  // the title bar keeps working.
  EXPECT_EQ(primary_action(*state, false), WindowEffects{});
  EXPECT_EQ(timer_tick(*state, kStart), WindowEffects{});
  EXPECT_TRUE(drags_window(*state, RegionId::TitleBar));
}

TEST(InstallLocationTest, ThePickedFolderGetsTheProductFolder) {
  struct Case {
    const char* chosen;
    const char* expected;
  };
  // The product folder is added unless the last component already equals it, ignoring case, and an
  // existing spelling is kept. The whole name must match: OrvaneKell2 gets a subfolder. The
  // Turkish row goes through path_from_text because on Windows a path built from narrow text is
  // read in the active code page.
  for (const Case& c : std::vector<Case>{{"D:/Games", "D:/Games/OrvaneKell"},
                                         {"D:/Games/orvanekell", "D:/Games/orvanekell"},
                                         {"D:/Games/ORVANEKELL", "D:/Games/ORVANEKELL"},
                                         {"D:/Games/OrvaneKell2", "D:/Games/OrvaneKell2/OrvaneKell"},
                                         {"D:/Oyunlar/Türkçe", "D:/Oyunlar/Türkçe/OrvaneKell"}}) {
    EXPECT_EQ(install_location_for_choice(path_from_text(c.chosen)), path_from_text(c.expected)) << c.chosen;
  }
  auto state = make_state(screen_view(SetupScreen::Welcome));
  // location_chosen applies the same folder rule before storing, so the view holds the final
  // location and not the raw choice.
  EXPECT_TRUE(location_chosen(*state, path_from_text("D:/Games")).notify);
  EXPECT_EQ(view_of(*state).install_location, path_from_text("D:/Games/OrvaneKell"));
  EXPECT_TRUE(view_of(*state).location_chosen);
}

// The folder dialog can still be open when the run begins, so its answer may arrive on a later
// screen. RetryableError refuses it too, which keeps a second attempt in the same folder as the
// first.
TEST(InstallLocationTest, AFolderPickedAfterTheRunStartedIsNotTaken) {
  for (const SetupScreen screen :
       {SetupScreen::Progress, SetupScreen::Done, SetupScreen::RetryableError, SetupScreen::FinalError}) {
    SCOPED_TRACE(static_cast<int>(screen));
    auto state = make_state(screen_view(screen));
    // Taken before the call so that the comparison below does not depend on what initial_view
    // picks as the default location.
    const std::filesystem::path before = view_of(*state).install_location;
    EXPECT_FALSE(location_chosen(*state, path_from_text("D:/Games")).notify);
    EXPECT_EQ(view_of(*state).install_location, before);
    EXPECT_FALSE(view_of(*state).location_chosen);
  }
}

}  // namespace
}  // namespace setup
