/*
 * Checks what a screen reader is told about the setup window, without opening one. A SetupView
 * becomes a LayoutInput, layout_frame places it with a made-up fixed-width font, and
 * accessible_elements turns the frame into elements in screen pixels, which are compared with
 * hand-written tables. The same frames supply the clickable regions of a SetupState, so that an
 * element's default action can be compared with a mouse click on it. The last tests feed
 * successive element lists to an AccessibleEventTracker with invented times and check which events
 * come out and when.
 */
#include "ui/accessible_tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "startup/setup_state.h"
#include "text/locale_table.h"
#include "ui/window_input.h"

namespace setup {

// Used by gtest to print an element when a comparison fails. It stands outside the unnamed
// namespace because argument-dependent lookup, by which gtest finds it, does not look in there.
std::ostream& operator<<(std::ostream& out, const AccessibleElement& e) {
  return out << "{role " << static_cast<int>(e.role) << " \"" << e.name << "\" value \"" << e.value << "\" ("
             << e.location.left << ", " << e.location.top << ", " << e.location.right << ", " << e.location.bottom
             << ") unavailable " << e.states.unavailable << " checked " << e.states.checked << " hot " << e.states.hot
             << " pressed " << e.states.pressed << " action " << static_cast<int>(e.action) << " \"" << e.action_name
             << "\"}";
}

namespace {

using namespace std::chrono_literals;
using Role = AccessibleRole;

// Both offsets are non-zero and they differ, so an element left in client pixels, or with its axes
// swapped, cannot match.
constexpr ScreenOrigin kOrigin{100, 50};
// 13 characters, so 91 pixels wide at 96 DPI in the font used here; the place of the link after it
// is derived from that.
constexpr std::string_view kPath = "C:\\OrvaneKell";

// The first call loads both tables, whichever language it asks for; later calls return references
// to the same two, which stay valid for the rest of the run.
const LocaleTable& table(bool english) {
  static const LocaleTable en = LocaleTable::load(UiLanguage::English);
  static const LocaleTable tr = LocaleTable::load(UiLanguage::Turkish);
  return english ? en : tr;
}

// The flag is captured by value, so the returned function may outlive the call that made it.
TextLookup lookup(bool english) {
  return [english](std::string_view key, std::span<const TextArg> args) { return table(english).text_with(key, args); };
}

// Counts the UTF-8 bytes that do not continue a character (continuation bytes look like 10xxxxxx).
// "kaldı" has six bytes but counts as five, so Turkish texts get widths by letters and not by
// bytes.
std::int32_t code_points(std::string_view text) {
  return static_cast<std::int32_t>(
      std::ranges::count_if(text, [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// 7 pixels a character at 96 DPI in every font, scaled with the DPI like real glyphs.
std::int32_t width_96(std::string_view text) { return code_points(text) * 7; }

struct Screen {
  const char* label;
  SetupView view;
  RegionId hovered = RegionId::None;
  RegionId pressed = RegionId::None;
};

// Fields not set here keep the defaults of SetupView, so a test changes just what it is about.
SetupView view_on(SetupScreen screen) {
  SetupView view;
  view.screen = screen;
  view.install_location = std::string(kPath);
  return view;
}

// Hovered and pressed regions keep their defaults; a test that needs them sets them on the result.
LayoutInput input_for(const SetupView& view, int dpi, bool english) {
  LayoutInput input;
  input.view = view;
  input.dpi = dpi;
  // Multiplied before dividing, so no precision is lost to integer division: 192 DPI gives 1440 by
  // 840.
  input.width = 720 * dpi / 96;
  input.height = 420 * dpi / 96;
  input.language_is_english = english;
  return input;
}

// Text is measured at 96 DPI and then scaled, which makes a width at 192 DPI exactly twice the one
// in the tables. The font role is ignored.
Frame frame_for(const LayoutInput& input) {
  const int dpi = input.dpi;
  return layout_frame(input, lookup(input.language_is_english),
                      [dpi](std::string_view text, FontRole) { return width_96(text) * dpi / 96; });
}

// The layout and the conversion must get the same input and language: the frame was laid out from
// that input, and a mismatch would describe a screen that was not drawn.
std::vector<AccessibleElement> elements_for(const LayoutInput& input) {
  return accessible_elements(frame_for(input), input, lookup(input.language_is_english), kOrigin);
}

// An expected element in 96-DPI client pixels; at 192 DPI every length of the layout and
// every measured width doubles exactly, so the same table serves both.
struct Expected {
  // The last three fields have defaults, so a row for plain text can stop after its place: no
  // states, no action, no value.
  Role role;
  std::string name;
  Rect at_96;
  AccessibleStates states = {};
  RegionId action = RegionId::None;
  std::string value = {};
};

// Turns a table row into the complete element the code under test should produce, so one ==
// compares everything, action name included.
AccessibleElement placed(const Expected& e, int dpi, bool english) {
  AccessibleElement element;
  element.role = e.role;
  element.name = e.name;
  element.value = e.value;
  // Whole multiples of 96 only: 192 gives 2, but 120 would give 1 and wrong places.
  const int k = dpi / 96;
  // The client place is scaled first and the window's origin added unscaled. Minimize starts at
  // 628, so at 192 DPI its left edge is 100 + 628 * 2 = 1356.
  element.location = {kOrigin.x + e.at_96.left * k, kOrigin.y + e.at_96.top * k, kOrigin.x + e.at_96.right * k,
                      kOrigin.y + e.at_96.bottom * k};
  element.states = e.states;
  element.action = e.action;
  // An element that does nothing has no action name either; a disabled Install button is such a
  // case, although its role is a push button.
  if (e.action != RegionId::None) {
    std::string_view key = "action.press";
    if (e.role == Role::link) key = "action.jump";
    if (e.role == Role::radio_button) key = "action.select";
    // The name says what acting would do now, so it depends on the tick: a ticked box offers to
    // uncheck.
    if (e.role == Role::check_button) key = e.states.checked ? "action.uncheck" : "action.check";
    element.action_name = table(english).text(key);
  }
  return element;
}

std::string t(bool english, std::string_view key) { return table(english).text(key); }

// Starts the expected list of the screens that keep their title bar. Order matters, because the
// test compares element by element; with_languages leaves out the language switch, which moves
// nothing else.
std::vector<Expected> title_bar(bool english, bool with_languages = true) {
  std::vector<Expected> row{{Role::static_text, "Orvane Kell", {42, 0, 242, 40}}};
  if (with_languages) {
    // The two checked flags are opposites, so exactly one of the languages reads as selected.
    row.push_back({Role::radio_button, "TR", {554, 8, 586, 32}, {.checked = !english}, RegionId::LanguageTurkish});
    row.push_back({Role::radio_button, "EN", {586, 8, 618, 32}, {.checked = english}, RegionId::LanguageEnglish});
  }
  row.push_back({Role::push_button, t(english, "window.minimize"), {628, 0, 674, 40}, {}, RegionId::Minimize});
  row.push_back({Role::push_button, t(english, "window.close"), {674, 0, 720, 40}, {}, RegionId::Close});
  return row;
}

// The tick changes two rows: the box itself, and Install, which without it is unavailable and has
// no action.
std::vector<Expected> welcome(bool english, bool ticked) {
  std::vector<Expected> all = title_bar(english);
  const std::string change = t(english, "welcome.change");
  const std::string terms_link = t(english, "welcome.termsLink");
  const std::string privacy_link = t(english, "welcome.privacyLink");
  // The link follows the path text: 32 + 91 + 14 = 137. The path's own box is wider than its text
  // and runs up to the room kept for the link at the right, 488 less the link's width and the gap
  // of 14.
  const std::int32_t change_left = 32 + width_96(kPath) + 14;
  // The second link starts 18 pixels after the first one ends, so its place depends on the
  // language.
  const std::int32_t privacy_left = 60 + width_96(terms_link) + 18;
  const std::vector<Expected> rest{
      {Role::static_text, "ORVANE KELL", {0, 184, 720, 216}},
      {Role::static_text, t(english, "tagline"), {0, 224, 720, 248}},
      {Role::static_text, t(english, "welcome.locationLabel"), {32, 284, 488, 302}},
      {Role::static_text, std::string(kPath), {32, 302, 488 - width_96(change) - 14, 326}},
      {Role::link, change, {change_left, 302, change_left + width_96(change), 326}, {}, RegionId::ChangeLocation},
      {Role::check_button,
       t(english, "welcome.terms"),
       {32, 338, 488, 360},
       {.checked = ticked},
       RegionId::TermsCheckbox},
      {Role::link, terms_link, {60, 362, 60 + width_96(terms_link), 382}, {}, RegionId::TermsLink},
      {Role::link,
       privacy_link,
       {privacy_left, 362, privacy_left + width_96(privacy_link), 382},
       {},
       RegionId::PrivacyLink},
      {Role::push_button,
       t(english, "welcome.install"),
       {512, 336, 688, 388},
       {.unavailable = !ticked},
       ticked ? RegionId::PrimaryButton : RegionId::None},
  };
  all.insert(all.end(), rest.begin(), rest.end());
  return all;
}

// The figures lead to the texts expected in progress_downloading: 12.3 of 45.6 million bytes is
// 26.97 %, cut to 26%; divided by 1048576 they are 11.7 and 43.5 MB, and the speed is 4.3 MB/s.
// The remaining 33.3 million bytes take 7.4 seconds, rounded up to 8.
SetupView downloading() {
  SetupView view = view_on(SetupScreen::Progress);
  view.stage = SetupStage::downloading;
  view.done = 12'300'000;
  view.total = 45'600'000;
  view.speed = 4'500'000.0;
  return view;
}

std::vector<Expected> progress_downloading(bool english) {
  std::vector<Expected> all = title_bar(english);
  // Written out and not read from the locale table, so the filling in of the figures is checked as
  // well as the choice of text; the two languages join the amounts differently.
  const std::string stage = english ? "Downloading \u00B7 11.7 of 43.5 MB" : "İndiriliyor \u00B7 11.7 / 43.5 MB";
  const std::string status = english ? "4.3 MB/s \u00B7 8 s left" : "4.3 MB/sn \u00B7 8 sn kaldı";
  // Three characters, 21 pixels. The percentage's box ends at 36 + 21 = 57 and the stage text
  // starts at 46 + 21 = 67, so a longer percentage would push the stage text right.
  const std::int32_t p = width_96("26%");
  // The bar has an empty name and carries the percentage as its value; the same figure stands as
  // the name of a text above it.
  const std::vector<Expected> rest{
      {Role::static_text, "ORVANE KELL", {0, 208, 720, 240}},
      {Role::static_text, "26%", {32, 318, 36 + p, 352}},
      {Role::static_text, stage, {46 + p, 324, 406 + p, 350}},
      {Role::static_text, status, {408, 324, 688, 350}},
      {Role::progress_bar, "", {32, 358, 688, 362}, {}, RegionId::None, "26%"},
      {Role::static_text,
       (english ? "Install location: " : "Kurulum yeri: ") + std::string(kPath),
       {32, 370, 688, 388}},
  };
  all.insert(all.end(), rest.begin(), rest.end());
  return all;
}

// Checking the release, in update mode: the moving bar has no value and the switch is gone.
std::vector<Expected> progress_checking_update(bool english) {
  std::vector<Expected> all = title_bar(english, false);
  // With no percentage in front, the stage text starts at the left margin of 32, and the bar's row
  // stops after its place because its value is empty.
  const std::vector<Expected> rest{
      {Role::static_text, "ORVANE KELL", {0, 208, 720, 240}},
      {Role::static_text, t(english, "stage.checking"), {32, 324, 452, 350}},
      {Role::static_text, t(english, "heading.update"), {408, 324, 688, 350}},
      {Role::progress_bar, "", {32, 358, 688, 362}},
      {Role::static_text,
       (english ? "Install location: " : "Kurulum yeri: ") + std::string(kPath),
       {32, 370, 688, 388}},
  };
  all.insert(all.end(), rest.begin(), rest.end());
  return all;
}

// The view for this screen sets no countdown, so the three seconds in the expected text come from
// the defaults of SetupView.
std::vector<Expected> done(bool english) {
  std::vector<Expected> all = title_bar(english);
  const std::vector<Expected> rest{
      {Role::static_text, "ORVANE KELL", {0, 216, 720, 248}},
      {Role::static_text, t(english, "heading.done"), {32, 332, 452, 362}},
      {Role::static_text,
       english ? "Opening automatically in 3 s" : "3 sn içinde kendiliğinden açılacak",
       {32, 364, 452, 386}},
      {Role::push_button, t(english, "done.open"), {512, 336, 688, 388}, {}, RegionId::PrimaryButton},
  };
  all.insert(all.end(), rest.begin(), rest.end());
  return all;
}

// Serves both error screens; the message and the code are the same, and the screen alone decides
// whether a retry is offered.
SetupView failed(SetupScreen screen) {
  SetupView view = view_on(screen);
  view.error_ui_key = "error.network";
  view.error_code = "E-NET-3";
  return view;
}

std::vector<Expected> error_screen(bool english, bool retry) {
  std::vector<Expected> all = title_bar(english);
  const std::string help = t(english, "button.help");
  // The code follows the help link after a gap of 16. Its box keeps the full column width of 440
  // (472 - 32) wherever it starts, so it reaches past 472.
  const std::int32_t code_left = 32 + width_96(help) + 16;
  std::vector<Expected> rest{
      {Role::static_text, "ORVANE KELL", {0, 192, 720, 224}},
      {Role::static_text, t(english, "heading.error"), {32, 284, 472, 312}},
      {Role::static_text, t(english, "error.network"), {32, 316, 472, 360}},
      {Role::link, help, {32, 364, 32 + width_96(help), 384}, {}, RegionId::HelpLink},
      {Role::static_text, "E-NET-3", {code_left, 364, code_left + 472 - 32, 384}},
  };
  // A final error has no button at all, not a disabled one, so the list is one element shorter.
  if (retry)
    rest.push_back({Role::push_button, t(english, "button.retry"), {496, 336, 688, 388}, {}, RegionId::PrimaryButton});
  all.insert(all.end(), rest.begin(), rest.end());
  return all;
}

// Over the dimmed screen only the panel counts: its texts and its two buttons.
std::vector<Expected> confirmation(bool english) {
  // Does not start from title_bar(): Minimize and Close are left out as well while the question is
  // shown.
  return {
      {Role::static_text, t(english, "confirm.title"), {174, 146, 546, 174}},
      {Role::static_text, t(english, "confirm.text"), {174, 180, 546, 222}},
      {Role::push_button, t(english, "confirm.stop"), {224, 230, 344, 274}, {}, RegionId::ConfirmStop},
      {Role::push_button, t(english, "confirm.continue"), {356, 230, 546, 274}, {}, RegionId::ConfirmContinue},
  };
}

struct Case {
  const char* label;
  SetupView view;
  // A plain function pointer. welcome and error_screen take a second flag, so they are wrapped in
  // lambdas, which convert because they capture nothing.
  std::vector<Expected> (*expected)(bool english);
};

// Feeds both the comparison of elements and the comparison of actions with clicks, so a screen
// added here is covered by both.
std::vector<Case> every_screen() {
  SetupView ticked = view_on(SetupScreen::Welcome);
  ticked.terms_accepted = true;
  SetupView checking = view_on(SetupScreen::Progress);
  checking.update_mode = true;
  SetupView asking = downloading();
  asking.confirm_visible = true;
  return {
      {"welcome", view_on(SetupScreen::Welcome), [](bool en) { return welcome(en, false); }},
      {"welcome ticked", ticked, [](bool en) { return welcome(en, true); }},
      {"downloading", downloading(), progress_downloading},
      {"checking, update mode", checking, progress_checking_update},
      {"done", view_on(SetupScreen::Done), done},
      {"retryable error", failed(SetupScreen::RetryableError), [](bool en) { return error_screen(en, true); }},
      {"final error", failed(SetupScreen::FinalError), [](bool en) { return error_screen(en, false); }},
      {"confirmation over the download", asking, confirmation},
  };
}

// Eight screens in two languages at two resolutions make 32 lists.
TEST(AccessibleElementsTest, EveryScreenInBothLanguagesAt96And192Dpi) {
  for (const Case& c : every_screen()) {
    for (const bool english : {true, false}) {
      for (const int dpi : {96, 192}) {
        SCOPED_TRACE(std::string(c.label) + (english ? " en " : " tr ") + std::to_string(dpi));
        const std::vector<AccessibleElement> found = elements_for(input_for(c.view, dpi, english));
        const std::vector<Expected> expected = c.expected(english);
        // Must stop the test on a mismatch, since the loop below indexes both lists with one
        // counter.
        ASSERT_EQ(found.size(), expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(found[i], placed(expected[i], dpi, english)) << i;
      }
    }
  }
}

// Elements are told apart by their action, which is the region they stand for.
TEST(AccessibleElementsTest, HoverAndPressShowAsStatesOfTheirElementOnly) {
  SetupView view = view_on(SetupScreen::Done);
  LayoutInput input = input_for(view, 96, true);
  input.hovered = RegionId::PrimaryButton;
  input.pressed = RegionId::PrimaryButton;
  const auto elements = elements_for(input);
  for (const AccessibleElement& e : elements) {
    const bool open = e.action == RegionId::PrimaryButton;
    EXPECT_EQ(e.states.hot, open) << e;
    EXPECT_EQ(e.states.pressed, open) << e;
  }
  // The same input is used again with the pointer moved and the button let go. Plain texts have
  // the action None, equal to the pressed region now, and must still not read as pressed.
  input.pressed = RegionId::None;
  input.hovered = RegionId::Close;
  for (const AccessibleElement& e : elements_for(input)) {
    EXPECT_EQ(e.states.hot, e.action == RegionId::Close) << e;
    EXPECT_FALSE(e.states.pressed) << e;
  }
}

TEST(AccessibleElementsTest, TheSmallestElementUnderAPointIsFound) {
  const auto elements = elements_for(input_for(view_on(SetupScreen::Welcome), 96, true));
  struct Point {
    std::int32_t x, y;
    std::string name;  // empty: nothing there
  };
  // Right and bottom edges are outside: Install spans 512 to 688 by 336 to 388 in client pixels,
  // so 687, 387 still hits it and 688, 387 hits nothing. The last point lies left of and above the
  // window's origin.
  for (const Point& p :
       std::vector<Point>{{100 + 40, 50 + 345, "I have read and accept the Terms of Use and the Privacy Notice."},
                          {100 + 600, 50 + 360, "Install"},
                          {100 + 687, 50 + 387, "Install"},
                          {100 + 688, 50 + 387, ""},
                          {100 + 700, 50 + 10, "Close"},
                          {100 + 590, 50 + 20, "EN"},
                          {40, 20, ""}}) {
    // A zero-based index into the list, negative when nothing is there; child ids in the events
    // below count from one.
    const int index = accessible_element_at(elements, p.x, p.y);
    EXPECT_EQ(index < 0 ? std::string() : elements[static_cast<std::size_t>(index)].name, p.name) << p.x << "," << p.y;
  }
}

// The default action of every element on every screen against a click on the same spot:
// the same effects for the window and the same change of the shared state.
std::shared_ptr<SetupState> state_showing(const SetupView& view, bool english, const Frame& frame) {
  // The start time and the worker entry are empty; the tests read the effects returned and the
  // state, and run no worker.
  auto state = std::make_shared<SetupState>(std::chrono::steady_clock::time_point{}, WorkerEntry{}, view, english,
                                            LocaleTable::load(english ? UiLanguage::English : UiLanguage::Turkish));
  // Copies the frame's clickable regions into the state, where default_action and hit_test find
  // them. Without this step there would be nothing to act on.
  state->hit_regions.with([&](std::vector<HitRegion>& regions) { regions = frame.regions; });
  return state;
}

TEST(AccessibleDefaultActionTest, DoesWhatAClickOnTheElementDoes) {
  for (const Case& c : every_screen()) {
    for (const bool english : {true, false}) {
      const LayoutInput input = input_for(c.view, 96, english);
      const Frame frame = frame_for(input);
      for (const AccessibleElement& e : accessible_elements(frame, input, lookup(english), kOrigin)) {
        SCOPED_TRACE(std::string(c.label) + (english ? " en " : " tr ") + e.name);
        // Two separate states from the same view, because acting changes the state and the results
        // are compared afterwards.
        const auto by_reader = state_showing(c.view, english, frame);
        const auto by_mouse = state_showing(c.view, english, frame);
        const WindowEffects acted = default_action(*by_reader, e.action);
        // The mouse presses and releases at the element's centre.
        const std::int32_t x = (e.location.left + e.location.right) / 2 - kOrigin.x;
        // Element places are in screen pixels, hit_test takes client pixels, so the origin is
        // taken off again.
        const std::int32_t y = (e.location.top + e.location.bottom) / 2 - kOrigin.y;
        press(*by_mouse, hit_test(*by_mouse, x, y));
        // The spot is looked up anew for the release, as after a press the state may differ.
        const WindowEffects clicked = release(*by_mouse, hit_test(*by_mouse, x, y));
        // For a plain text the reader's action must have no effects; what the click returned is
        // not compared there, but the state after both still is.
        if (e.action == RegionId::None) {
          EXPECT_EQ(acted, WindowEffects{});
        } else {
          EXPECT_EQ(acted, clicked);
        }
        // Compares the contents of the two snapshots, not the pointers.
        EXPECT_EQ(*snapshot(*by_reader), *snapshot(*by_mouse));
        EXPECT_EQ(by_reader->stop_requested.load(), by_mouse->stop_requested.load());
        // Acting through a reader must not leave a region marked as held down.
        EXPECT_EQ(by_reader->pressed_region.with([](RegionId r) { return r; }), RegionId::None);
      }
    }
  }
}

TEST(AccessibleDefaultActionTest, OnlyARegionTheLastPaintLeftClickableActs) {
  SetupView view = view_on(SetupScreen::Welcome);
  const LayoutInput input = input_for(view, 96, true);
  // The terms are not accepted in this view, which is why Install is drawn disabled.
  const auto state = state_showing(view, true, frame_for(input));
  // Install drawn disabled, the title bar, and a region of another screen: nothing at all.
  for (const RegionId region : {RegionId::PrimaryButton, RegionId::TitleBar, RegionId::HelpLink, RegionId::None}) {
    EXPECT_EQ(default_action(*state, region), WindowEffects{}) << static_cast<int>(region);
  }
  EXPECT_EQ(snapshot(*state)->screen, SetupScreen::Welcome);

  // Under the stop confirmation the title-bar buttons are not clickable, so Close cannot
  // stop the setup behind the panel's back.
  SetupView asking = downloading();
  asking.confirm_visible = true;
  const auto over = state_showing(asking, true, frame_for(input_for(asking, 96, true)));
  EXPECT_EQ(default_action(*over, RegionId::Close), WindowEffects{});
  EXPECT_FALSE(over->stop_requested.load());
  // The panel's own button does act in the same state, so the refusal of Close above is not a
  // state in which nothing works.
  EXPECT_TRUE(default_action(*over, RegionId::ConfirmContinue).notify);
  EXPECT_FALSE(snapshot(*over)->confirm_visible);
}

TEST(AccessibleDefaultActionTest, TicksTheBoxThenInstallStartsTheRun) {
  SetupView view = view_on(SetupScreen::Welcome);
  const auto state = state_showing(view, true, frame_for(input_for(view, 96, true)));
  EXPECT_TRUE(default_action(*state, RegionId::TermsCheckbox).notify);
  // A copy of the state after the tick, from which the next frame is laid out.
  SetupView ticked = *snapshot(*state);
  ASSERT_TRUE(ticked.terms_accepted);
  // The next paint enables Install; its default action then starts the run.
  const LayoutInput input = input_for(ticked, 96, true);
  const Frame frame = frame_for(input);
  // Stands for that paint: default_action goes by the regions stored in the state, and the old
  // ones still have Install disabled.
  state->hit_regions.with([&](std::vector<HitRegion>& regions) { regions = frame.regions; });
  const auto elements = accessible_elements(frame, input, lookup(true), kOrigin);
  const auto install = std::ranges::find(elements, std::string("Install"), &AccessibleElement::name);
  ASSERT_NE(install, elements.end());
  // Taken from the element and not written as a constant, so the test also shows that the enabled
  // button got its action back.
  const WindowEffects effects = default_action(*state, install->action);
  // The effect is a request handed back to the caller; the change of screen has already happened
  // in the state.
  EXPECT_TRUE(effects.start_pipeline);
  EXPECT_EQ(snapshot(*state)->screen, SetupScreen::Progress);
}

using Clock = std::chrono::steady_clock;

std::vector<AccessibleElement> at(const SetupView& view) { return elements_for(input_for(view, 96, true)); }

// Gives the child id used in events, which counts from one; 0 stands for the window as a whole.
// Returns -1 when the name is missing, and the first match when it occurs twice.
int index_named(const std::vector<AccessibleElement>& elements, std::string_view name) {
  const auto it = std::ranges::find(elements, std::string(name), &AccessibleElement::name);
  return it == elements.end() ? -1 : static_cast<int>(it - elements.begin()) + 1;
}

// For screens with a progress bar only: there is no -1 here, and without a bar the result would be
// one past the last child.
int progress_bar_child(const std::vector<AccessibleElement>& elements) {
  const auto it = std::ranges::find(elements, Role::progress_bar, &AccessibleElement::role);
  return static_cast<int>(it - elements.begin()) + 1;
}

TEST(AccessibleEventTrackerTest, ANewScreenIsAReorderAndTickingChangesTwoStates) {
  AccessibleEventTracker tracker;
  const Clock::time_point t0{};
  SetupView view = view_on(SetupScreen::Welcome);
  // The first list a tracker sees is reported as one reorder of the whole window, as there is
  // nothing to compare it with.
  EXPECT_EQ(tracker.update(at(view), t0), (std::vector<AccessibleEvent>{{AccessibleEventKind::reorder, 0}}));
  EXPECT_TRUE(tracker.update(at(view), t0 + 10ms).empty());  // a repaint that changed nothing

  view.terms_accepted = true;
  const auto ticked = at(view);
  // In child order: the box is now checked, and Install is no longer unavailable.
  const std::vector<AccessibleEvent> expected{
      {AccessibleEventKind::state_change,
       index_named(ticked, "I have read and accept the Terms of Use and the Privacy Notice.")},
      {AccessibleEventKind::state_change, index_named(ticked, "Install")}};
  // Comes just 20 ms after the start, so state changes are not held back the way text changes are.
  EXPECT_EQ(tracker.update(ticked, t0 + 20ms), expected);

  view.screen = SetupScreen::Progress;
  // Almost everything differs on the new screen, yet a single reorder is expected in place of
  // separate changes.
  EXPECT_EQ(tracker.update(at(view), t0 + 30ms), (std::vector<AccessibleEvent>{{AccessibleEventKind::reorder, 0}}));
}

TEST(AccessibleEventTrackerTest, ProgressFiguresAreAnnouncedAFewTimesASecondLatestFirst) {
  AccessibleEventTracker tracker;
  const Clock::time_point t0{};
  SetupView view = downloading();
  const auto first = at(view);
  ASSERT_EQ(tracker.update(first, t0).size(), 1u);  // the reorder

  // Changes the shared view and returns its elements, so each call continues from the last one.
  const auto figures_changed = [&](std::uint64_t done) {
    view.done = done;
    return at(view);
  };
  // Within the first gap after a text event nothing more is said; the first change is due.
  auto events = tracker.update(figures_changed(13'000'000), t0 + 10ms);
  // Ten milliseconds after the reorder, and still sent: a reorder does not start the gap, a text
  // event does.
  ASSERT_FALSE(events.empty());
  EXPECT_TRUE(tracker.update(figures_changed(14'000'000), t0 + 100ms).empty());
  EXPECT_TRUE(tracker.update(figures_changed(15'000'000), t0 + 200ms).empty());
  // Once the gap has passed the latest figures go out, the bar's value among them, even
  // from a repaint that changed nothing itself (the window's timer).
  const auto latest = figures_changed(20'000'000);
  // The gap is counted from the text event at 10 ms, so this is the first moment at which new
  // figures are due.
  events = tracker.update(latest, t0 + 10ms + kAccessibleTextEventGap);
  const int bar = progress_bar_child(latest);
  // 20 of 45.6 million bytes is 43.86 %, cut to 43%. The figure is reported twice, as the bar's
  // value and as the name of this text.
  const int percent = index_named(latest, "43%");
  ASSERT_GT(percent, 0);
  EXPECT_NE(std::ranges::find(events, AccessibleEvent{AccessibleEventKind::value_change, bar}), events.end());
  EXPECT_NE(std::ranges::find(events, AccessibleEvent{AccessibleEventKind::name_change, percent}), events.end());
  // The latest figures have been told, so more waiting brings nothing new.
  EXPECT_TRUE(tracker.update(latest, t0 + 20ms + 2 * kAccessibleTextEventGap).empty());
}

TEST(AccessibleEventTrackerTest, AFigureHeldBackIsSentByTheNextUpdateAfterTheGap) {
  AccessibleEventTracker tracker;
  const Clock::time_point t0{};
  SetupView view = downloading();
  tracker.update(at(view), t0);
  view.done = 13'000'000;
  // Sent at the very time of the reorder, which starts the gap at t0.
  ASSERT_FALSE(tracker.update(at(view), t0).empty());
  view.done = 14'000'000;
  const auto held = at(view);
  EXPECT_TRUE(tracker.update(held, t0 + 50ms).empty());
  // The same list as before, so this update changes nothing itself: the event has to come from
  // what was held back. Exactly one gap after the last text event counts as enough.
  const auto events = tracker.update(held, t0 + kAccessibleTextEventGap);
  EXPECT_NE(std::ranges::find(events, AccessibleEvent{AccessibleEventKind::value_change, progress_bar_child(held)}),
            events.end());
}

TEST(AccessibleElementsTest, BehindADialogNothingActsAndEverythingThatWouldReadsUnavailable) {
  SetupView view = view_on(SetupScreen::Welcome);
  // With the terms accepted Install is enabled, and with the hover below there is both an action
  // and a hot state to take away.
  view.terms_accepted = true;
  LayoutInput input = input_for(view, 96, true);
  input.hovered = RegionId::PrimaryButton;
  const std::vector<AccessibleElement> open = elements_for(input);
  const std::vector<AccessibleElement> blocked = behind_dialog(open);
  ASSERT_EQ(blocked.size(), open.size());
  for (std::size_t i = 0; i < open.size(); ++i) {
    SCOPED_TRACE(open[i].name);
    EXPECT_EQ(blocked[i].action, RegionId::None);
    EXPECT_TRUE(blocked[i].action_name.empty());
    EXPECT_FALSE(blocked[i].states.hot);
    // Names, roles, places and ticks stay: a reader still reads the screen as it is.
    EXPECT_EQ(blocked[i].name, open[i].name);
    EXPECT_EQ(blocked[i].role, open[i].role);
    EXPECT_EQ(blocked[i].location, open[i].location);
    EXPECT_EQ(blocked[i].states.checked, open[i].states.checked);
    // What could act becomes unavailable; plain texts keep the state they had.
    EXPECT_EQ(blocked[i].states.unavailable, open[i].action != RegionId::None || open[i].states.unavailable);
  }
  // index_named counts from one, the vector from zero.
  EXPECT_TRUE(blocked[static_cast<std::size_t>(index_named(blocked, "Install") - 1)].states.unavailable);

  // A reader hears Install and the other acting elements change state, and again when the
  // dialog closes.
  AccessibleEventTracker tracker;
  const Clock::time_point t0{};
  // The reorder returned here is of no interest; the call gives the tracker the open screen to
  // compare with.
  tracker.update(open, t0);
  const std::vector<AccessibleEvent> closed_to_open = tracker.update(blocked, t0 + 10ms);
  EXPECT_NE(std::find(closed_to_open.begin(), closed_to_open.end(),
                      AccessibleEvent{AccessibleEventKind::state_change, index_named(blocked, "Install")}),
            closed_to_open.end());
  // Going back is reported too, and again without waiting for the text gap.
  EXPECT_FALSE(tracker.update(open, t0 + 20ms).empty());
}

}  // namespace
}  // namespace setup
