/*
 * Feeds window states to the layout functions and compares the drawing operations and hit regions
 * they return with values worked out by hand; no window is opened. The input builders fill a
 * LayoutInput, lay_out turns it into a Frame using the real locale texts and a made-up character
 * width for each font, and small search helpers pick operations or regions out of the frame.
 * Because the widths are made up, the expected pixels do not depend on installed fonts. The tests
 * share nothing but constants and two locale tables that are loaded once and then only read.
 */
#include "ui/screen_layout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "text/locale_table.h"
#include "ui/frame_text.h"

namespace setup {

// Readable failure messages for the frame's pieces.
std::ostream& operator<<(std::ostream& out, const Rect& r) {
  return out << "(" << r.left << ", " << r.top << ", " << r.right << ", " << r.bottom << ")";
}
// GoogleTest finds these operators through the namespace of the printed type, so they stand in
// setup itself. Inside the unnamed namespace below, that lookup would miss them and failures would
// print raw bytes.
std::ostream& operator<<(std::ostream& out, const Line& l) {
  return out << "(" << l.x1 << ", " << l.y1 << ") -> (" << l.x2 << ", " << l.y2 << ") width " << l.width << " colour "
             << static_cast<int>(l.colour);
}
std::ostream& operator<<(std::ostream& out, const HitRegion& r) {
  // The four edges are put into a Rect so that the operator for Rect prints them in the same form.
  return out << "region " << static_cast<int>(r.id) << " " << Rect{r.left, r.top, r.right, r.bottom};
}

namespace {

// Scales of 1, 1.25, 1.5 and 2. The two in the middle give fractions, and there a term rounded or
// added up differently shows as a wrong pixel.
constexpr int kDpis[] = {96, 120, 144, 192};

// Works out expected pixels apart from the code under test, truncating like scale. Scale each term
// by itself before adding: two widths of 46 at 120 DPI are 57 + 57 = 114, while 92 scaled at once
// is 115. The product is formed in 32 bits, which is enough for sizes of this window.
std::int32_t px(std::int32_t value, int dpi) { return value * dpi / 96; }

// Per character at 96 DPI, different for each font so that a text measured in the wrong
// font lands elsewhere.
std::int32_t glyph_width(FontRole font) {
  // There is no default, so a compiler that warns about unhandled enumerators points here when a
  // FontRole is added. The last two roles leave the switch for the common width of 7.
  switch (font) {
    case FontRole::wordmark:
    case FontRole::display:
      return 9;
    case FontRole::percent:
      return 14;
    case FontRole::body_strong:
    case FontRole::button:
      return 8;
    case FontRole::small:
      return 6;
    case FontRole::brand:
    case FontRole::body:
      break;
  }
  return 7;
}

// Counts the bytes that do not continue a UTF-8 sequence (those not of the form 10xxxxxx). The
// middle dot is stored as C2 B7 and counts as one, so Turkish letters and dots are not measured
// twice.
std::int32_t code_points(std::string_view text) {
  return static_cast<std::int32_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// One character's width is scaled and truncated first, then multiplied. The small font at 120 DPI
// has 6 × 120 / 96 = 7 pixels a character, so ten characters measure 70, not 75.
std::int32_t measured(std::string_view text, FontRole font, int dpi) {
  return code_points(text) * px(glyph_width(font), dpi);
}

// The first call loads both languages, and later calls return the same objects. The references
// stay valid for the rest of the run, so lay_out can hand them to its lambda.
const LocaleTable& table(UiLanguage language) {
  static const LocaleTable english = LocaleTable::load(UiLanguage::English);
  static const LocaleTable turkish = LocaleTable::load(UiLanguage::Turkish);
  return language == UiLanguage::English ? english : turkish;
}

// At 40 characters it fits beside the Change link at the DPIs used here, so the link sits right
// behind it. A test that needs a cut path sets its own.
constexpr std::string_view kShortPath = "C:\\Users\\Player\\AppData\\Local\\OrvaneKell";

// Sets what the tests usually need and leaves the rest at LayoutInput's defaults. The tests rely
// on those: English texts, terms not accepted, the checking stage, no speed and no confirmation
// panel. A changed default therefore shows up in many expectations at once.
LayoutInput input_for(SetupScreen screen, int dpi) {
  LayoutInput input;
  input.view.screen = screen;
  input.view.install_location = std::string(kShortPath);
  input.dpi = dpi;
  input.width = 720 * dpi / 96;
  input.height = 420 * dpi / 96;
  return input;
}

// The tests get their full frames here. Texts come from the locale table of the input's language,
// and widths from measured at the input's own DPI, so a test that changes dpi must also set width
// and height to match.
Frame lay_out(const LayoutInput& input) {
  const LocaleTable& texts = table(input.language_is_english ? UiLanguage::English : UiLanguage::Turkish);
  const int dpi = input.dpi;
  return layout_frame(
      input, [&](std::string_view key, std::span<const TextArg> args) { return texts.text_with(key, args); },
      [dpi](std::string_view text, FontRole font) { return measured(text, font, dpi); });
}

// Copies the operations of one type in paint order. Being copies, they outlive the frame, so a
// caller can pass the temporary that lay_out returns.
template <class Op>
std::vector<Op> ops_of(const Frame& frame) {
  std::vector<Op> found;
  for (const DrawOp& op : frame.ops) {
    if (const Op* typed = std::get_if<Op>(&op)) found.push_back(*typed);
  }
  return found;
}

// Position of the first operation that satisfies `match`, or the size of the list.
template <class Op>
std::size_t index_of(const Frame& frame, const std::function<bool(const Op&)>& match) {
  for (std::size_t i = 0; i < frame.ops.size(); ++i) {
    if (const Op* typed = std::get_if<Op>(&frame.ops[i]); typed && match(*typed)) return i;
  }
  // A missing operation yields an index that still sorts after the real ones. A caller comparing
  // positions has to check against ops.size() first, or an absent element looks like one painted
  // last.
  return frame.ops.size();
}

// Compares the whole content and returns the first match in paint order, so a text drawn twice
// gives the earlier one. The optional is empty when the text is absent; check it before reading.
std::optional<Text> text_op(const Frame& frame, std::string_view content) {
  for (const Text& text : ops_of<Text>(frame)) {
    if (text.text == content) return text;
  }
  return std::nullopt;
}

// Matches a part of the text, for checks that must also catch unexpected wording. Searching for
// "%" proves that no percentage is drawn, whatever its number would be.
std::vector<Text> texts_with(const Frame& frame, std::string_view fragment) {
  std::vector<Text> found;
  for (const Text& text : ops_of<Text>(frame)) {
    if (text.text.find(fragment) != std::string::npos) found.push_back(text);
  }
  return found;
}

// An element can be painted and still have no region, as the disabled Install button has. An empty
// result therefore means "not clickable", not "not drawn".
std::optional<Rect> region(const Frame& frame, RegionId id) {
  for (const HitRegion& r : frame.regions) {
    if (r.id == id) return Rect{r.left, r.top, r.right, r.bottom};
  }
  return std::nullopt;
}

// Keeps the frame's order, which is part of what RegionsComeInHitTestOrder compares.
std::vector<RegionId> region_ids(const Frame& frame) {
  std::vector<RegionId> ids;
  for (const HitRegion& r : frame.regions) ids.push_back(r.id);
  return ids;
}

// Paint order is kept, and callers depend on it: on the progress screen the language underline is
// the first Accent fill and the bar is the last. Tints and cut-corner fills are other operation
// types and are not included.
std::vector<FillRect> fills(const Frame& frame, Colour colour) {
  std::vector<FillRect> found;
  for (const FillRect& fill : ops_of<FillRect>(frame)) {
    if (fill.colour == colour) found.push_back(fill);
  }
  return found;
}

// The expectation tables and elements() both build their keys with these helpers, so the two sides
// agree on the spelling. The number is the enumerator's value.
std::string region_label(RegionId id) { return "region:" + std::to_string(static_cast<int>(id)); }
std::string fill_label(Colour colour) { return "fill:" + std::to_string(static_cast<int>(colour)); }
std::string last_fill_label(Colour colour) { return fill_label(colour) + ":last"; }

// Every element the geometry tables name, by a label: "region:<id>", "text:<content>",
// "logo:small", "logo:large", "fill:<colour>" (first of that colour), "fill:<colour>:last".
std::map<std::string, Rect> elements(const Frame& frame) {
  std::map<std::string, Rect> found;
  for (const HitRegion& r : frame.regions) {
    found[region_label(r.id)] = {r.left, r.top, r.right, r.bottom};
  }
  // Logos are told apart by paint order alone: the first is the title bar's, a later one the large
  // one. A layout that painted the large logo first would swap the two labels.
  int logos = 0;
  for (const DrawOp& op : frame.ops) {
    if (const Text* text = std::get_if<Text>(&op)) {
      // emplace leaves an existing entry alone, so for a text drawn twice the first rectangle
      // stays.
      found.emplace("text:" + text->text, text->rect);
    } else if (const DrawPicture* picture = std::get_if<DrawPicture>(&op);
               picture && picture->picture == Picture::logo) {
      found[++logos == 1 ? "logo:small" : "logo:large"] = picture->rect;
    } else if (const FillRect* fill = std::get_if<FillRect>(&op)) {
      // emplace keeps the first fill of a colour, while the assignment below overwrites and so
      // ends with the last. With a single fill of that colour both labels name the same rectangle.
      found.emplace(fill_label(fill->colour), fill->rect);
      found[last_fill_label(fill->colour)] = fill->rect;
    }
  }
  return found;
}

// Has to equal the English locale's sentence to the letter, because texts are looked up by their
// whole content.
const std::string kTerms = "I have read and accept the Terms of Use and the Privacy Notice.";

// 12.3 of 45.6 MB downloaded: 26 %.
constexpr std::uint64_t kDone = 12897485;
// A megabyte is 1,048,576 bytes here, and 45.6 of them are 47,815,065.6, taken up to a whole byte.
// kDone / kTotal is 0.2697; the percentage is cut, not rounded, hence 26 and not 27.
constexpr std::uint64_t kTotal = 47815066;

// The English text behind "error.network", the key that retry_input sets. The two have to change
// together.
constexpr std::string_view kNetworkMessage =
    "Could not reach the download server. Check your connection and try again; the download continues where it "
    "stopped.";

// With the terms accepted the Install button is enabled and has a region. Tests of the disabled
// state start from input_for instead.
LayoutInput welcome_input(int dpi) {
  LayoutInput input = input_for(SetupScreen::Welcome, dpi);
  input.view.terms_accepted = true;
  return input;
}

// Leaves the speed at its default, so the right-hand text reads "Installing Orvane Kell" and not a
// rate.
LayoutInput downloading_input(int dpi) {
  LayoutInput input = input_for(SetupScreen::Progress, dpi);
  input.view.stage = SetupStage::downloading;
  input.view.done = kDone;
  input.view.total = kTotal;
  return input;
}

// The key selects the message shown, while the code is displayed as it stands. Both are literals,
// so the views to them stay valid as long as the tests run.
LayoutInput retry_input(int dpi) {
  LayoutInput input = input_for(SetupScreen::RetryableError, dpi);
  input.view.error_ui_key = "error.network";
  input.view.error_code = "network_unreachable";
  return input;
}

// Negative values tell truncation from rounding down: -5 at 120 DPI is -6.25 and must give -6,
// where rounding down gives -7. In the last case 20,000,000 × 192 is 3,840,000,000, beyond a
// signed 32-bit number, so the product needs a wider type.
TEST(ScreenLayoutTest, ScaleTruncatesEveryTermTowardZero) {
  struct Case {
    std::int32_t value;
    int dpi;
    std::int32_t pixels;
  };
  for (const Case& c : std::vector<Case>{
           {46, 96, 46},
           {46, 120, 57},
           {92, 120, 115},
           {46, 144, 69},
           {46, 192, 92},
           {5, 120, 6},
           {-5, 120, -6},
           {-1, 120, -1},
           {-1, 144, -1},
           {-32, 120, -40},
           {0, 192, 0},
           {20'000'000, 192, 40'000'000},  // no overflow on the way
       }) {
    EXPECT_EQ(scale(c.value, c.dpi), c.pixels) << c.value << " at " << c.dpi;
  }
}

// The pixels of the default 720 × 420 client at 96 DPI, and a few worked by hand at 120
// and 192 DPI, where the scaling of each term on its own shows. Every element of every
// screen at 96, 120, 144 and 192 DPI is also compared with the kept frames of
// tests/ui/frames (check_frames.py, run by the host tests).
TEST(ScreenLayoutTest, ElementsLandOnTheWorkedPixels) {
  struct Case {
    std::string name;
    LayoutInput input;
    // Elements a case does not list go unchecked, so a frame may hold more than its table.
    std::vector<std::pair<std::string, Rect>> rects;
  };
  LayoutInput confirm96 = input_for(SetupScreen::Progress, 96);
  confirm96.view.confirm_visible = true;
  // A copy keeps the 720 by 420 client of 96 DPI, so the size is scaled by hand: 720 × 120 / 96 =
  // 900 and 420 × 120 / 96 = 525.
  LayoutInput confirm120 = confirm96;
  confirm120.dpi = 120;
  confirm120.width = 900;
  confirm120.height = 525;
  LayoutInput confirm192 = input_for(SetupScreen::Progress, 192);
  confirm192.view.confirm_visible = true;

  // Two of the results traced. The Install button at 96 DPI ends 32 from the right and bottom
  // edges (688, 388) and measures 176 by 52, so it begins at (512, 336). The confirmation panel is
  // 420 by 176; at 120 DPI that is 525 by 220, centred in 900 by 525: left 375 / 2 = 187, top 305
  // / 2 = 152, so it ends at (712, 372).
  const std::vector<Case> cases = {
      {"welcome 96",
       welcome_input(96),
       {
           {region_label(RegionId::TitleBar), {0, 0, 720, 40}},
           {"logo:small", {16, 11, 34, 29}},
           {"text:Orvane Kell", {42, 0, 242, 40}},
           {region_label(RegionId::Minimize), {628, 0, 674, 40}},
           {region_label(RegionId::Close), {674, 0, 720, 40}},
           {region_label(RegionId::LanguageEnglish), {586, 8, 618, 32}},
           {region_label(RegionId::LanguageTurkish), {554, 8, 586, 32}},
           {"logo:large", {312, 72, 408, 168}},
           {"text:ORVANE KELL", {0, 184, 720, 216}},
           {"text:One account. Every world.", {0, 224, 720, 248}},
           {region_label(RegionId::PrimaryButton), {512, 336, 688, 388}},
           {"text:Install location", {32, 284, 488, 302}},
           // A = 456 − 6 × 8 − 14 = 394; the path is 40 × 8 = 320 wide.
           {"text:" + std::string(kShortPath), {32, 302, 426, 326}},
           {region_label(RegionId::ChangeLocation), {366, 302, 414, 326}},
           {fill_label(Colour::ButtonFill), {32, 340, 50, 358}},
           {"text:" + kTerms, {60, 338, 488, 360}},
           {region_label(RegionId::TermsCheckbox), {32, 338, 488, 360}},
           {region_label(RegionId::TermsLink), {60, 362, 132, 382}},
           {region_label(RegionId::PrivacyLink), {150, 362, 234, 382}},
       }},
      {"downloading 96",
       downloading_input(96),
       {
           {"logo:large", {320, 112, 400, 192}},
           {"text:ORVANE KELL", {0, 208, 720, 240}},
           // p = 3 × 14 = 42.
           {"text:26%", {32, 318, 78, 352}},
           {"text:Downloading \u00B7 12.3 of 45.6 MB", {88, 324, 448, 350}},
           {"text:Installing Orvane Kell", {408, 324, 688, 350}},
           {fill_label(Colour::Track), {32, 358, 688, 362}},
           // 656 × 0.2697… = 176.9…
           {last_fill_label(Colour::Accent), {32, 358, 208, 362}},
           {"text:Install location: " + std::string(kShortPath), {32, 370, 688, 388}},
       }},
      {"checking 96",
       input_for(SetupScreen::Progress, 96),
       {{"text:Checking the signed release", {32, 324, 452, 350}}}},
      {"done 96",
       input_for(SetupScreen::Done, 96),
       {
           {"logo:large", {320, 120, 400, 200}},
           {"text:Orvane Kell is ready", {32, 332, 452, 362}},
           {"text:Opening automatically in 3 s", {32, 364, 452, 386}},
           {region_label(RegionId::PrimaryButton), {512, 336, 688, 388}},
       }},
      {"retryable error 96",
       retry_input(96),
       {
           {"logo:large", {320, 96, 400, 176}},
           {"text:Setup could not finish", {32, 284, 472, 312}},
           {"text:" + std::string(kNetworkMessage), {32, 316, 472, 360}},
           {region_label(RegionId::HelpLink), {32, 364, 80, 384}},
           {"text:network_unreachable", {96, 364, 536, 384}},
           {region_label(RegionId::PrimaryButton), {496, 336, 688, 388}},
       }},
      {"confirmation 96",
       confirm96,
       {
           {fill_label(Colour::Panel), {150, 122, 570, 298}},
           {last_fill_label(Colour::Accent), {150, 122, 570, 125}},
           {"text:Stop setup?", {174, 146, 546, 174}},
           {"text:The download is kept and continues where it stopped next time.", {174, 180, 546, 222}},
           {region_label(RegionId::ConfirmContinue), {356, 230, 546, 274}},
           {region_label(RegionId::ConfirmStop), {224, 230, 344, 274}},
       }},
      {"welcome 120",
       welcome_input(120),
       {
           // 46 scales to 57, so the two buttons take 114, not the 115 that 92 gives.
           {region_label(RegionId::Minimize), {786, 0, 843, 50}},
           {region_label(RegionId::Close), {843, 0, 900, 50}},
           {region_label(RegionId::LanguageEnglish), {734, 10, 774, 40}},
           {region_label(RegionId::LanguageTurkish), {694, 10, 734, 40}},
           {"logo:small", {20, 14, 42, 36}},
           {"logo:large", {390, 90, 510, 210}},
           {fill_label(Colour::ButtonFill), {40, 424, 62, 446}},
       }},
      {"checking 120", input_for(SetupScreen::Progress, 120), {{"logo:large", {400, 140, 500, 240}}}},
      {"confirmation 120",
       confirm120,
       {
           {fill_label(Colour::Panel), {187, 152, 712, 372}},
           {region_label(RegionId::ConfirmContinue), {445, 287, 682, 342}},
           {region_label(RegionId::ConfirmStop), {280, 287, 430, 342}},
       }},
      {"welcome 192",
       welcome_input(192),
       {
           {region_label(RegionId::Minimize), {1256, 0, 1348, 80}},
           {region_label(RegionId::Close), {1348, 0, 1440, 80}},
           {"logo:large", {624, 144, 816, 336}},
           {region_label(RegionId::PrimaryButton), {1024, 672, 1376, 776}},
       }},
      {"confirmation 192", confirm192, {{fill_label(Colour::Panel), {300, 244, 1140, 596}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::map<std::string, Rect> actual = elements(lay_out(c.input));
    for (const auto& [label, rect] : c.rects) {
      SCOPED_TRACE(label);
      const auto found = actual.find(label);
      // A missing label has to stop the test here, since the next line reads through the iterator.
      // The cases after it are then not run.
      ASSERT_NE(found, actual.end());
      EXPECT_EQ(found->second, rect);
    }
  }
}

// Order matters because regions overlap: the title bar spans the full width and the buttons lie
// inside it, yet it comes first in the list. Comparing the complete lists also catches a region
// that should not be there.
TEST(ScreenLayoutTest, RegionsComeInHitTestOrder) {
  using enum RegionId;
  struct Case {
    std::string name;
    LayoutInput input;
    std::vector<RegionId> ids;
  };
  LayoutInput unticked = input_for(SetupScreen::Welcome, 96);
  LayoutInput update = input_for(SetupScreen::Progress, 96);
  update.view.update_mode = true;
  // Differs from the retryable error in the screen alone, so the missing PrimaryButton in the
  // expected list is due to the screen and not to the message.
  LayoutInput final_error = retry_input(96);
  final_error.view.screen = SetupScreen::FinalError;
  LayoutInput confirm = retry_input(96);
  confirm.view.confirm_visible = true;
  // Hovers a button that the confirmation covers, to show that a stale hover does not bring its
  // region back.
  confirm.hovered = PrimaryButton;

  const std::vector<Case> cases = {
      {"welcome",
       welcome_input(96),
       {TitleBar, Minimize, Close, LanguageEnglish, LanguageTurkish, PrimaryButton, ChangeLocation, TermsCheckbox,
        TermsLink, PrivacyLink}},
      {"welcome, terms not accepted",
       unticked,
       {TitleBar, Minimize, Close, LanguageEnglish, LanguageTurkish, ChangeLocation, TermsCheckbox, TermsLink,
        PrivacyLink}},
      {"progress", downloading_input(96), {TitleBar, Minimize, Close, LanguageEnglish, LanguageTurkish}},
      {"progress in update mode", update, {TitleBar, Minimize, Close}},
      {"done",
       input_for(SetupScreen::Done, 96),
       {TitleBar, Minimize, Close, LanguageEnglish, LanguageTurkish, PrimaryButton}},
      {"retryable error",
       retry_input(96),
       {TitleBar, Minimize, Close, LanguageEnglish, LanguageTurkish, HelpLink, PrimaryButton}},
      {"final error", final_error, {TitleBar, Minimize, Close, LanguageEnglish, LanguageTurkish, HelpLink}},
      {"confirmation over an error screen", confirm, {TitleBar, ConfirmContinue, ConfirmStop}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(region_ids(lay_out(c.input)), c.ids) << c.name;
  }
}

TEST(ScreenLayoutTest, UpdateModeHasNoLanguageSwitch) {
  LayoutInput input = downloading_input(96);
  input.view.update_mode = true;
  const Frame frame = lay_out(input);
  EXPECT_FALSE(text_op(frame, "EN"));
  EXPECT_FALSE(text_op(frame, "TR"));
  // A progress frame normally has two Accent fills, the underline of the active language and the
  // bar. Exactly one is left when the switch is gone.
  EXPECT_TRUE(fills(frame, Colour::Accent).size() == 1) << "only the bar, no language underline";
}

TEST(ScreenLayoutTest, PaintOrderLaysEachLayerOverThePreviousOne) {
  LayoutInput input = retry_input(96);
  input.view.confirm_visible = true;
  const Frame frame = lay_out(input);
  // Guards the two index accesses below.
  ASSERT_GE(frame.ops.size(), 2u);
  // Wrapped in DrawOp so that the comparison covers the operation's type as well as its values.
  EXPECT_EQ(frame.ops[0], DrawOp(FillRect{{0, 0, 720, 420}, Colour::Background}));
  EXPECT_EQ(frame.ops[1], DrawOp(DrawPicture{Picture::background, {0, 0, 720, 420}}));

  auto text_at = [&](std::string_view content) {
    return index_of<Text>(frame, [&](const Text& t) { return t.text == content; });
  };
  const std::size_t brand = text_at("Orvane Kell");
  // The first stroke of the close cross starts 5 left of and 5 above its centre (697, 20), which
  // is (692, 15).
  const std::size_t close_glyph = index_of<Line>(frame, [](const Line& l) { return l.x1 == 692 && l.y1 == 15; });
  const std::size_t language = text_at("EN");
  const std::size_t wordmark = text_at("ORVANE KELL");
  const std::size_t heading = text_at("Setup could not finish");
  const std::size_t retry = text_at("Try again");
  // The veil over the whole client. Its exact value is matched so that no hover tint can be
  // mistaken for it.
  const std::size_t dimming = index_of<FillTranslucent>(frame, [](const FillTranslucent& f) {
    return f == FillTranslucent{{0, 0, 720, 420}, Colour::Background, 190};
  });
  const std::size_t panel = index_of<FillRect>(frame, [](const FillRect& f) { return f.colour == Colour::Panel; });
  const std::size_t stop = text_at("Stop");
  // Positions from the bottom layer to the top. The leading 2 is the first place after the two
  // background operations, so the brand text must not come before it.
  const std::vector<std::size_t> order = {2,       brand, close_glyph, language, wordmark,
                                          heading, retry, dimming,     panel,    stop};
  // index_of reports a missing operation as ops.size(). Without this check a missing "Stop" would
  // still leave the list sorted and the test would pass.
  for (std::size_t i = 0; i < order.size(); ++i) ASSERT_LT(order[i], frame.ops.size()) << i;
  EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
}

// The pictures found without texts are the pictures of the full frame, on every screen.
TEST(ScreenLayoutTest, FramePicturesAreThoseOfTheFullFrame) {
  // Functions rather than finished inputs, because the client size depends on the DPI of the outer
  // loop.
  const std::vector<std::function<LayoutInput(int)>> inputs = {
      welcome_input,
      downloading_input,
      retry_input,
      [](int dpi) { return input_for(SetupScreen::Done, dpi); },
      [](int dpi) { return input_for(SetupScreen::FinalError, dpi); },
      [](int dpi) {
        // Update mode and the confirmation panel together: neither may add, move or remove a
        // picture.
        LayoutInput input = input_for(SetupScreen::Progress, dpi);
        input.view.update_mode = true;
        input.view.confirm_visible = true;
        return input;
      },
  };
  for (int dpi : kDpis) {
    for (const auto& make : inputs) {
      const LayoutInput input = make(dpi);
      SCOPED_TRACE(testing::Message() << "screen " << static_cast<int>(input.view.screen) << " at " << dpi);
      std::vector<DrawPicture> expected;
      // The loop binds directly to a member of the temporary frame, which keeps the frame alive
      // until the loop ends. Going through a function that returns a reference to the member would
      // not do so before C++23.
      for (const DrawOp& op : lay_out(input).ops) {
        if (const auto* picture = std::get_if<DrawPicture>(&op)) expected.push_back(*picture);
      }
      EXPECT_EQ(frame_pictures(input), expected);
      // Two empty lists would also be equal, so the number of pictures is checked as well.
      ASSERT_EQ(expected.size(), 3u) << "the background, the title bar's logo and the large logo";
    }
  }
  // The sizes a first frame prefetches at 144 DPI: the welcome screen's and update mode's.
  const auto logo_widths = [](const std::vector<DrawPicture>& pictures) {
    // Takes the widths of the pictures passed in, so the background comes first, ahead of the two
    // logos.
    std::vector<std::int32_t> widths;
    for (const DrawPicture& p : pictures) widths.push_back(p.rect.right - p.rect.left);
    return widths;
  };
  // At 144 DPI sizes grow by half: the background 720 to 1080, the small logo 18 to 27, and the
  // large one 96 to 144 here but 80 to 120 on the progress screen.
  EXPECT_EQ(logo_widths(frame_pictures(input_for(SetupScreen::Welcome, 144))),
            (std::vector<std::int32_t>{1080, 27, 144}));
  EXPECT_EQ(logo_widths(frame_pictures(input_for(SetupScreen::Progress, 144))),
            (std::vector<std::int32_t>{1080, 27, 120}));
}

TEST(ScreenLayoutTest, FontsColoursAndFormatsOfTheTexts) {
  struct Case {
    LayoutInput input;
    std::string text;
    FontRole font;
    Colour colour;
    TextFormat format;
    // Letter spacing is in pixels and scaled like other lengths: 5 units give 5 at 96 DPI, 6 (from
    // 6.25) at 120 and 10 at 192. In this table the wordmark alone has any.
    std::int32_t spacing;
  };
  LayoutInput checking = input_for(SetupScreen::Progress, 96);
  const std::vector<Case> cases = {
      {welcome_input(96), "Orvane Kell", FontRole::brand, Colour::TextPrimary, TextFormat::left, 0},
      {welcome_input(96), "ORVANE KELL", FontRole::wordmark, Colour::TextPrimary, TextFormat::centered, 5},
      {welcome_input(120), "ORVANE KELL", FontRole::wordmark, Colour::TextPrimary, TextFormat::centered, 6},
      {welcome_input(192), "ORVANE KELL", FontRole::wordmark, Colour::TextPrimary, TextFormat::centered, 10},
      {welcome_input(96), "One account. Every world.", FontRole::body, Colour::TextSecondary, TextFormat::centered, 0},
      {welcome_input(96), "Install location", FontRole::small, Colour::TextMuted, TextFormat::left, 0},
      {welcome_input(96), std::string(kShortPath), FontRole::body_strong, Colour::TextPrimary, TextFormat::left, 0},
      {welcome_input(96), kTerms, FontRole::small, Colour::TextSecondary, TextFormat::left, 0},
      {welcome_input(96), "Install", FontRole::button, Colour::TextPrimary, TextFormat::centered, 0},
      {welcome_input(96), "Change", FontRole::body_strong, Colour::Link, TextFormat::left, 0},
      {welcome_input(96), "Terms of Use", FontRole::small, Colour::Link, TextFormat::left, 0},
      {downloading_input(96), "26%", FontRole::percent, Colour::TextPrimary, TextFormat::left, 0},
      {downloading_input(96), "Downloading \u00B7 12.3 of 45.6 MB", FontRole::body, Colour::TextSecondary,
       TextFormat::left, 0},
      {downloading_input(96), "Installing Orvane Kell", FontRole::body, Colour::TextSecondary, TextFormat::right, 0},
      {checking, "Checking the signed release", FontRole::body_strong, Colour::TextPrimary, TextFormat::left, 0},
      {checking, "Install location: " + std::string(kShortPath), FontRole::small, Colour::TextMuted, TextFormat::left,
       0},
      {input_for(SetupScreen::Done, 96), "Orvane Kell is ready", FontRole::display, Colour::TextPrimary,
       TextFormat::left, 0},
      {input_for(SetupScreen::Done, 96), "Opening automatically in 3 s", FontRole::body, Colour::TextSecondary,
       TextFormat::left, 0},
      {retry_input(96), "Setup could not finish", FontRole::display, Colour::Danger, TextFormat::left, 0},
      {retry_input(96), std::string(kNetworkMessage), FontRole::body, Colour::TextPrimary, TextFormat::wrapped, 0},
      {retry_input(96), "network_unreachable", FontRole::small, Colour::TextMuted, TextFormat::left, 0},
      {retry_input(96), "Get help", FontRole::small, Colour::Link, TextFormat::left, 0},
      {retry_input(96), "Try again", FontRole::button, Colour::TextPrimary, TextFormat::centered, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text + " at " + std::to_string(c.input.dpi));
    // The text is a copy, so it stays valid after the temporary frame is gone.
    const std::optional<Text> text = text_op(lay_out(c.input), c.text);
    ASSERT_TRUE(text);
    EXPECT_EQ(text->font, c.font);
    EXPECT_EQ(text->colour, c.colour);
    EXPECT_EQ(text->format, c.format);
    EXPECT_EQ(text->letter_spacing, c.spacing);
  }
}

// A button looks pressed when the pointer is on it and the press began on it too. Minimize hovered
// while Close is pressed gets the plain hover tint of 22, not 40, and a pressed button without the
// pointer shows nothing. Close has a solid fill instead of a tint, the same for hover and press.
TEST(ScreenLayoutTest, TitleBarButtonsShowHoverAndPress) {
  using enum RegionId;
  const Rect minimize{628, 0, 674, 40};
  const Rect close{674, 0, 720, 40};
  struct Case {
    RegionId hovered;
    RegionId pressed;
    std::vector<FillTranslucent> tints;
    std::vector<FillRect> close_fills;
  };
  const std::vector<Case> cases = {
      {None, None, {}, {}},
      {Minimize, None, {{minimize, Colour::TextPrimary, 22}}, {}},
      {Minimize, Minimize, {{minimize, Colour::TextPrimary, 40}}, {}},
      {Minimize, Close, {{minimize, Colour::TextPrimary, 22}}, {}},
      {None, Minimize, {}, {}},
      {Close, None, {}, {{close, Colour::CloseHover}}},
      {Close, Close, {}, {{close, Colour::CloseHover}}},
      {None, Close, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(static_cast<int>(c.hovered)) + "/" + std::to_string(static_cast<int>(c.pressed)));
    // The Done screen draws no tints of its own, so the full list of tints can be compared.
    LayoutInput input = input_for(SetupScreen::Done, 96);
    input.hovered = c.hovered;
    input.pressed = c.pressed;
    const Frame frame = lay_out(input);
    EXPECT_EQ(ops_of<FillTranslucent>(frame), c.tints);
    EXPECT_EQ(fills(frame, Colour::CloseHover), c.close_fills);
    // The hover background lies under the glyph.
    if (!c.close_fills.empty()) {
      EXPECT_LT(index_of<FillRect>(frame, [](const FillRect& f) { return f.colour == Colour::CloseHover; }),
                index_of<Line>(frame, [](const Line& l) { return l.x1 == 692; }));
    }
  }
}

TEST(ScreenLayoutTest, TitleBarGlyphsAtTheirEndPoints) {
  struct Case {
    int dpi;
    std::vector<Line> lines;
  };
  // Traced at 120 DPI: the arm d is 5 × 120 / 96 = 6 and the bar's middle is 50 / 2 = 25. Minimize
  // runs from 814 - 6 = 808 to 814 + 6 + 1 = 821. The cross goes from (865, 19) to (878, 32), and
  // its second stroke from 877 down to 871 - 6 - 1 = 864.
  const std::vector<Case> cases = {
      // Minimize centred at 651, close at 697; end points reach one pixel further.
      {96,
       {{646, 20, 657, 20, 1, Colour::TextPrimary},
        {692, 15, 703, 26, 1, Colour::TextPrimary},
        {702, 15, 691, 26, 1, Colour::TextPrimary}}},
      // 1440 wide, buttons of 92: centres 1302 and 1394, d = 10, pen 2.
      {192,
       {{1292, 40, 1313, 40, 2, Colour::TextPrimary},
        {1384, 30, 1405, 51, 2, Colour::TextPrimary},
        {1404, 30, 1383, 51, 2, Colour::TextPrimary}}},
      // 900 wide, buttons of 57: centres 814 (786 + 843) / 2 and 871, d = 6, pen 1.
      {120,
       {{808, 25, 821, 25, 1, Colour::TextPrimary},
        {865, 19, 878, 32, 1, Colour::TextPrimary},
        {877, 19, 864, 32, 1, Colour::TextPrimary}}},
  };
  for (const Case& c : cases) {
    // The Done screen has no other lines, so the list must hold these three and nothing else.
    const std::vector<Line> lines = ops_of<Line>(lay_out(input_for(SetupScreen::Done, c.dpi)));
    EXPECT_EQ(lines, c.lines) << c.dpi;
  }
}

// Hover tints the inactive item alone; hovering the active language changes nothing. Turkish sits
// left of English whichever is active, so the rectangles are fixed and just the styling moves.
TEST(ScreenLayoutTest, LanguageItemsShowTheActiveLanguage) {
  const Rect en{586, 8, 618, 32};
  const Rect tr{554, 8, 586, 32};
  struct Case {
    bool english;
    RegionId hovered;
    std::string active;
    Rect active_rect;
    std::string inactive;
    std::vector<FillTranslucent> tints;
  };
  const std::vector<Case> cases = {
      {true, RegionId::None, "EN", en, "TR", {}},
      {true, RegionId::LanguageTurkish, "EN", en, "TR", {{tr, Colour::TextPrimary, 18}}},
      {true, RegionId::LanguageEnglish, "EN", en, "TR", {}},
      {false, RegionId::None, "TR", tr, "EN", {}},
      {false, RegionId::LanguageEnglish, "TR", tr, "EN", {{en, Colour::TextPrimary, 18}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.active + " hovered " + std::to_string(static_cast<int>(c.hovered)));
    // A screen without a progress bar, which leaves the underline as the one Accent fill.
    LayoutInput input = input_for(SetupScreen::Done, 96);
    input.language_is_english = c.english;
    input.hovered = c.hovered;
    const Frame frame = lay_out(input);
    // Comparing the optional itself makes a missing text a failed expectation instead of a read
    // from an empty optional.
    EXPECT_EQ(text_op(frame, c.active),
              (Text{c.active, c.active_rect, FontRole::body_strong, Colour::TextPrimary, TextFormat::centered, 0}));
    const std::optional<Text> inactive = text_op(frame, c.inactive);
    ASSERT_TRUE(inactive);
    EXPECT_EQ(inactive->font, FontRole::small);
    EXPECT_EQ(inactive->colour, Colour::TextMuted);
    EXPECT_EQ(inactive->format, TextFormat::centered);
    // The underline runs from left + 8 to right − 8, 2 high, on the item's bottom.
    EXPECT_EQ(fills(frame, Colour::Accent),
              (std::vector<FillRect>{{{c.active_rect.left + 8, 30, c.active_rect.right - 8, 32}, Colour::Accent}}));
    EXPECT_EQ(ops_of<FillTranslucent>(frame), c.tints);
  }
}

TEST(ScreenLayoutTest, LanguageUnderlineAtHigherDpi) {
  // At 120 DPI the item is (734, 10, 774, 40): 734 + 10 to 774 − 20 + 10, 2 units = 2 px.
  const Frame frame = lay_out(input_for(SetupScreen::Done, 120));
  EXPECT_EQ(fills(frame, Colour::Accent), (std::vector<FillRect>{{{744, 38, 764, 40}, Colour::Accent}}));
}

// The pressed colour needs hover and press on this same button; a press that began on the check
// box leaves it at the hover colour. Unaccepted terms override both: the button is painted in the
// disabled colours and loses its region, so it cannot be clicked.
TEST(ScreenLayoutTest, ButtonColourFollowsHoverPressAndEnabled) {
  using enum RegionId;
  struct Case {
    bool terms_accepted;
    RegionId hovered;
    RegionId pressed;
    Colour fill;
    Colour caption;
    bool clickable;
  };
  const std::vector<Case> cases = {
      {true, None, None, Colour::ButtonFill, Colour::TextPrimary, true},
      {true, PrimaryButton, None, Colour::ButtonHover, Colour::TextPrimary, true},
      {true, PrimaryButton, PrimaryButton, Colour::ButtonPressed, Colour::TextPrimary, true},
      {true, None, PrimaryButton, Colour::ButtonFill, Colour::TextPrimary, true},
      {true, PrimaryButton, TermsCheckbox, Colour::ButtonHover, Colour::TextPrimary, true},
      {false, None, None, Colour::ButtonDisabled, Colour::ButtonTextDisabled, false},
      {false, PrimaryButton, PrimaryButton, Colour::ButtonDisabled, Colour::ButtonTextDisabled, false},
  };
  for (const int dpi : {96, 192}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::to_string(dpi) + " " + std::to_string(static_cast<int>(c.hovered)) + "/" +
                   std::to_string(static_cast<int>(c.pressed)) + (c.terms_accepted ? " enabled" : " disabled"));
      LayoutInput input = input_for(SetupScreen::Welcome, dpi);
      input.view.terms_accepted = c.terms_accepted;
      input.hovered = c.hovered;
      input.pressed = c.pressed;
      const Frame frame = lay_out(input);
      // Counted back from the right and bottom edges with each term scaled by itself. At 192 DPI
      // the left edge is 1440 - 64 - 352 = 1024 and the top 840 - 64 - 104 = 672.
      const Rect button{px(720, dpi) - px(32, dpi) - px(176, dpi), px(420, dpi) - px(32, dpi) - px(52, dpi),
                        px(720, dpi) - px(32, dpi), px(420, dpi) - px(32, dpi)};
      // Covers the number of buttons as well, since the welcome screen has one cut-corner shape.
      EXPECT_EQ(ops_of<FillCutCorner>(frame), (std::vector<FillCutCorner>{{button, px(8, dpi), c.fill}}));
      const std::optional<Text> caption = text_op(frame, "Install");
      ASSERT_TRUE(caption);
      EXPECT_EQ(caption->colour, c.caption);
      // The caption is centred by its format, so its rectangle is the entire button and not a box
      // around the word.
      EXPECT_EQ(caption->rect, button);
      EXPECT_EQ(region(frame, PrimaryButton).has_value(), c.clickable);
    }
  }
}

TEST(ScreenLayoutTest, HoveredLinkIsUnderlinedTwoUnitsAboveItsBottom) {
  struct Case {
    int dpi;
    // One unit, truncated: 1.25 at 120 DPI and 1.5 at 144 both stay 1 pixel, and 192 is the first
    // to give 2.
    std::int32_t thickness;
  };
  for (const Case& c : std::vector<Case>{{96, 1}, {120, 1}, {144, 1}, {192, 2}}) {
    SCOPED_TRACE(c.dpi);
    LayoutInput input = welcome_input(c.dpi);
    // The rectangle is taken from the frame without hover. The comparison below thus also shows
    // that hovering does not move the link.
    const std::optional<Rect> link = region(lay_out(input), RegionId::TermsLink);
    ASSERT_TRUE(link);
    const Frame quiet = lay_out(input);
    EXPECT_TRUE(fills(quiet, Colour::LinkHover).empty());
    EXPECT_EQ(text_op(quiet, "Terms of Use")->colour, Colour::Link);

    input.hovered = RegionId::TermsLink;
    const Frame hovered = lay_out(input);
    const std::int32_t top = link->bottom - px(2, c.dpi);
    EXPECT_EQ(fills(hovered, Colour::LinkHover),
              (std::vector<FillRect>{{{link->left, top, link->right, top + c.thickness}, Colour::LinkHover}}));
    EXPECT_EQ(text_op(hovered, "Terms of Use")->colour, Colour::LinkHover);
    // Hover belongs to one link: its neighbour keeps the normal colour.
    EXPECT_EQ(text_op(hovered, "Privacy Notice")->colour, Colour::Link);
  }
  // At 96 DPI: the link (60, 362, 132, 382), its underline one pixel at 380.
  LayoutInput input = welcome_input(96);
  input.hovered = RegionId::TermsLink;
  EXPECT_EQ(fills(lay_out(input), Colour::LinkHover),
            (std::vector<FillRect>{{{60, 380, 132, 381}, Colour::LinkHover}}));
}

// Hover recolours the outline of an empty box and has no effect on a ticked one. The tick at 96
// DPI is two strokes measured from the box's corner (32, 340): from (+3, +9) to (+7, +13) and on
// to (+14, +4), which gives (35, 349), (39, 353) and (46, 344).
TEST(ScreenLayoutTest, CheckBoxShowsTickAndHover) {
  struct Case {
    int dpi;
    bool ticked;
    RegionId hovered;
    Colour fill;
    Rect box;
    std::vector<Line> lines;
  };
  const Colour white = Colour::TextPrimary;
  const std::vector<Case> cases = {
      {96,
       true,
       RegionId::None,
       Colour::ButtonFill,
       {32, 340, 50, 358},
       {{35, 349, 39, 353, 2, white}, {39, 353, 46, 344, 2, white}}},
      // Box (40, 424, 62, 446): 3 → 3, 9 → 11, 7 → 8, 13 → 16, 14 → 17, 4 → 5; stroke 2.
      {120,
       true,
       RegionId::TermsCheckbox,
       Colour::ButtonFill,
       {40, 424, 62, 446},
       {{43, 435, 48, 440, 2, white}, {48, 440, 57, 429, 2, white}}},
      {96,
       false,
       RegionId::None,
       Colour::Panel,
       {32, 340, 50, 358},
       {{32, 340, 50, 340, 1, Colour::TextSecondary},
        {50, 340, 50, 358, 1, Colour::TextSecondary},
        {50, 358, 32, 358, 1, Colour::TextSecondary},
        {32, 358, 32, 340, 1, Colour::TextSecondary}}},
      {192,
       false,
       RegionId::TermsCheckbox,
       Colour::Panel,
       {64, 680, 100, 716},
       {{64, 680, 100, 680, 2, Colour::Link},
        {100, 680, 100, 716, 2, Colour::Link},
        {100, 716, 64, 716, 2, Colour::Link},
        {64, 716, 64, 680, 2, Colour::Link}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.dpi) + (c.ticked ? " ticked" : " unticked"));
    LayoutInput input = input_for(SetupScreen::Welcome, c.dpi);
    input.view.terms_accepted = c.ticked;
    input.hovered = c.hovered;
    const Frame frame = lay_out(input);
    // One fill is enough to identify the box: the Install button may have the same colour, but it
    // is a FillCutCorner and not counted here.
    EXPECT_EQ(fills(frame, c.fill), (std::vector<FillRect>{{c.box, c.fill}}));
    std::vector<Line> lines = ops_of<Line>(frame);
    // Depends on the title bar being painted first and having three lines. If its glyphs change,
    // this number has to change with them.
    lines.erase(lines.begin(), lines.begin() + 3);  // the title-bar glyphs
    EXPECT_EQ(lines, c.lines);
  }
}

TEST(ScreenLayoutTest, ChangeLinkFollowsThePathAndNeverReachesTheButton) {
  // 214 characters, 1712 pixels at 96 DPI, far more than the 394 there is room for.
  const std::string long_path = "D:\\" + std::string(200, 'x') + "\\OrvaneKell";
  struct Case {
    std::string path;
    bool cut;
  };
  for (const int dpi : kDpis) {
    for (const Case& c : std::vector<Case>{{long_path, true}, {"D:\\Games\\OrvaneKell", false}}) {
      SCOPED_TRACE(std::to_string(dpi) + (c.cut ? " long path" : " short path"));
      LayoutInput input = welcome_input(dpi);
      input.view.install_location = c.path;
      const Frame frame = lay_out(input);
      // At 96 DPI the column ends at 720 - 32 - 176 - 24 = 488. Taking off the left margin of 32,
      // the word "Change" (6 × 8 = 48) and the gap of 14 leaves 394 for the path.
      const std::int32_t column_right = px(720, dpi) - px(32, dpi) - px(176, dpi) - px(24, dpi);
      const std::int32_t room =
          column_right - px(32, dpi) - measured("Change", FontRole::body_strong, dpi) - px(14, dpi);
      // Found by its full content even when it is too long: the frame carries the uncut path, and
      // the rectangle limits what can be seen of it.
      const std::optional<Text> path = text_op(frame, c.path);
      ASSERT_TRUE(path);
      EXPECT_EQ(path->rect.right, px(32, dpi) + room);
      EXPECT_EQ(path->format, TextFormat::left) << "the end of a long path gives way to an ellipsis";

      const std::optional<Rect> change = region(frame, RegionId::ChangeLocation);
      const std::optional<Rect> install = region(frame, RegionId::PrimaryButton);
      ASSERT_TRUE(change && install);
      // The link follows the visible part of the path. The short one at 96 DPI is 19 × 8 = 152
      // wide, so the link starts at 32 + 152 + 14 = 198; the long one uses up the room and puts it
      // at 440.
      const std::int32_t visible = c.cut ? room : measured(c.path, FontRole::body_strong, dpi);
      EXPECT_EQ(change->left, px(32, dpi) + visible + px(14, dpi));
      EXPECT_LE(change->right, install->left - px(24, dpi));
      if (c.cut) {
        // With a cut path the link ends exactly on the limit, because the room was worked out
        // backwards from there.
        EXPECT_EQ(change->right, install->left - px(24, dpi));
      }
    }
  }
}

// Each bad unit must become one replacement character, so two are expected. The Windows path uses
// two high surrogates, which cannot combine into a valid pair.
TEST(ScreenLayoutTest, InstallPathCharactersThatCannotBeShownAreReplaced) {
  LayoutInput input = welcome_input(96);
  // A path the system holds but that is not valid text: two lone surrogates on Windows,
  // two bytes that start no UTF-8 sequence elsewhere.
#ifdef _WIN32
  input.view.install_location = std::wstring(L"D:\\Spiele\\") + wchar_t(0xD800) + wchar_t(0xDBFF) + L"OrvaneKell";
#else
  // The \xFE escape ends at the O because that is not a hexadecimal digit. A folder name starting
  // with A to F would be read as part of the escape.
  input.view.install_location = std::string("D:\\Spiele\\\xFF\xFEOrvaneKell");
#endif
  const Frame frame = lay_out(input);
  EXPECT_TRUE(text_op(frame, "D:\\Spiele\\\uFFFD\uFFFDOrvaneKell"));
}

TEST(ScreenLayoutTest, ProgressFiguresAndTexts) {
  constexpr std::uint64_t kMiB = 1048576;
  // 4.5 megabytes a second, chosen against the totals below: 54 megabytes left take exactly 12
  // seconds.
  constexpr double kSpeed = 4.5 * kMiB;
  struct Case {
    std::string name;
    SetupStage stage;
    std::uint64_t done;
    std::uint64_t total;
    double speed;
    bool update_mode;
    // Also selects the branch of checks below, so a case without a percentage must have a
    // fill_width of -1.
    std::string percent;  // empty: no known fraction
    std::string stage_line;
    std::string status;
    std::int32_t fill_width;  // at 96 DPI, of a 656-pixel track; -1: moving bar
    bool waiting = false;     // the run waits for another setup on its root
  };
  // Some of the figures: 10 of 64 megabytes is 15.625 %, shown as 15, and fills 656 × 0.15625 =
  // 102 pixels. 600 megabytes at 4.5 a second take 133 seconds, rounded up to 3 minutes. More
  // bytes than announced stop the bar and the percentage at 100 % while the text still reads 70.0.
  // Verifying and installing ignore their counts, and the waiting flag matters in the checking
  // stage alone.
  const std::vector<Case> cases = {
      {"no speed sample yet", SetupStage::downloading, kDone, kTotal, 0.0, false, "26%",
       "Downloading \u00B7 12.3 of 45.6 MB", "Installing Orvane Kell", 176},
      {"speed and time left", SetupStage::downloading, 10 * kMiB, 10 * kMiB + 54 * kMiB, kSpeed, false, "15%",
       "Downloading \u00B7 10.0 of 64.0 MB", "4.5 MB/s \u00B7 12 s left", 102},
      {"minutes left", SetupStage::downloading, 0, 600 * kMiB, kSpeed, false, "0%",
       "Downloading \u00B7 0.0 of 600.0 MB", "4.5 MB/s \u00B7 3 min left", 0},
      {"all bytes in: no time left", SetupStage::downloading, 64 * kMiB, 64 * kMiB, kSpeed, false, "100%",
       "Downloading \u00B7 64.0 of 64.0 MB", "4.5 MB/s", 656},
      {"more than announced: capped", SetupStage::downloading, 70 * kMiB, 64 * kMiB, kSpeed, false, "100%",
       "Downloading \u00B7 70.0 of 64.0 MB", "4.5 MB/s", 656},
      // 29 / 100 in single precision times 100 is exactly 29 (in double it is 28.99…).
      {"single precision percent", SetupStage::extracting, 29, 100, 0.0, false, "29%", "Placing files",
       "Installing Orvane Kell", 190},
      // Both counts round to the same single-precision value.
      {"single precision fraction", SetupStage::extracting, 33554433, 33554434, 0.0, false, "100%", "Placing files",
       "Installing Orvane Kell", 656},
      {"extracting in update mode", SetupStage::extracting, 3, 4, 0.0, true, "75%", "Placing files",
       "Updating Orvane Kell", 492},
      {"speed outside the download", SetupStage::extracting, 3, 4, kSpeed, false, "75%", "Placing files",
       "Installing Orvane Kell", 492},
      {"finished", SetupStage::finished, 0, 0, 0.0, false, "100%", "Opening Orvane Kell", "Installing Orvane Kell",
       656},
      {"checking", SetupStage::checking, 0, 0, 0.0, false, "", "Checking the signed release", "Installing Orvane Kell",
       -1},
      {"checking in update mode", SetupStage::checking, 0, 0, 0.0, true, "", "Checking the signed release",
       "Updating Orvane Kell", -1},
      {"verifying", SetupStage::verifying, 5, 10, 0.0, false, "", "Verifying signature and integrity",
       "Installing Orvane Kell", -1},
      {"installing", SetupStage::installing, 5, 10, 0.0, false, "", "Creating shortcuts", "Installing Orvane Kell", -1},
      {"download of unknown size", SetupStage::downloading, 5 * kMiB, 0, kSpeed, false, "", "Downloading", "4.5 MB/s",
       -1},
      {"waiting for another setup", SetupStage::checking, 0, 0, 0.0, false, "",
       "Waiting for another setup using this folder", "Installing Orvane Kell", -1, true},
      {"waiting in update mode", SetupStage::checking, 0, 0, 0.0, true, "",
       "Waiting for another setup using this folder", "Updating Orvane Kell", -1, true},
      {"a wait that ended before the download", SetupStage::downloading, 0, 64 * kMiB, 0.0, false, "0%",
       "Downloading \u00B7 0.0 of 64.0 MB", "Installing Orvane Kell", 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LayoutInput input = input_for(SetupScreen::Progress, 96);
    input.view.stage = c.stage;
    input.view.done = c.done;
    input.view.total = c.total;
    input.view.speed = c.speed;
    input.view.update_mode = c.update_mode;
    input.view.waiting_for_other_setup = c.waiting;
    const Frame frame = lay_out(input);

    // Searched by the sign and not by the expected text, so a percentage that should not be there
    // is found too.
    const std::vector<Text> percent = texts_with(frame, "%");
    const std::optional<Text> stage = text_op(frame, c.stage_line);
    const std::optional<Text> status = text_op(frame, c.status);
    ASSERT_TRUE(stage);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->rect, (Rect{408, 324, 688, 350}));
    const std::vector<FillRect> accent = fills(frame, Colour::Accent);
    ASSERT_FALSE(accent.empty());
    // The last Accent fill is the bar. Outside update mode the language underline comes before it.
    const Rect bar = accent.back().rect;
    if (c.percent.empty()) {
      EXPECT_TRUE(percent.empty());
      EXPECT_EQ(stage->font, FontRole::body_strong);
      EXPECT_EQ(stage->colour, Colour::TextPrimary);
      EXPECT_EQ(stage->rect, (Rect{32, 324, 452, 350}));
      // The segment is a quarter of the track, 656 / 4 = 164 wide, and rests at the left because
      // input_for leaves the time at its starting value.
      EXPECT_EQ(bar, (Rect{32, 358, 196, 362})) << "the moving segment at the left end";
    } else {
      ASSERT_EQ(percent.size(), 1u);
      EXPECT_EQ(percent[0].text, c.percent);
      // The stage text moves with the width of the percentage. For "26%" p is 3 × 14 = 42, so the
      // text begins at 46 + 42 = 88; for "100%" it begins at 102.
      const std::int32_t p = measured(c.percent, FontRole::percent, 96);
      EXPECT_EQ(stage->font, FontRole::body);
      EXPECT_EQ(stage->rect, (Rect{46 + p, 324, 406 + p, 350}));
      // At 0 % a fill of no width is still expected, from 32 to 32. Without it the last Accent
      // fill would be the language underline.
      EXPECT_EQ(bar, (Rect{32, 358, 32 + c.fill_width, 362}));
    }
  }
}

// The Turkish locale has its own word order and units, so the amounts are joined by a slash. The
// time left is 10 megabytes at 2 a second, 5 seconds.
TEST(ScreenLayoutTest, ProgressTextsInTurkish) {
  LayoutInput input = input_for(SetupScreen::Progress, 96);
  input.language_is_english = false;
  input.view.stage = SetupStage::downloading;
  input.view.done = 10 * 1048576;
  input.view.total = 20 * 1048576;
  input.view.speed = 1048576.0 * 2;
  const Frame frame = lay_out(input);
  EXPECT_TRUE(text_op(frame, "İndiriliyor \u00B7 10.0 / 20.0 MB"));
  EXPECT_TRUE(text_op(frame, "2.0 MB/sn \u00B7 5 sn kaldı"));
  EXPECT_TRUE(text_op(frame, "Kurulum yeri: " + std::string(kShortPath)));

  // The counts and the speed of the download stay set on purpose of the check: in the checking
  // stage the waiting text must appear without them.
  input.view.stage = SetupStage::checking;
  input.view.waiting_for_other_setup = true;
  const std::optional<Text> waiting = text_op(lay_out(input), "Bu klasörü kullanan başka bir kurulum bekleniyor");
  ASSERT_TRUE(waiting);
  // The longer of the two texts fits its column at the font it is drawn in.
  EXPECT_LE(measured(waiting->text, waiting->font, 96), waiting->rect.right - waiting->rect.left);
}

// A period lasts 1600 ms. The segment rests for the first 320, then crosses the whole track in the
// remaining 1280. At 800 ms it has moved for 480, so 656 × 480 / 1280 = 246 pixels. Its right end
// is held at the track's end, which is why one pixel is left at 1599.
TEST(ScreenLayoutTest, MovingSegmentSlidesOncePerPeriod) {
  struct Case {
    int dpi;
    std::uint64_t ms;
    std::int32_t left;
    std::int32_t right;
  };
  // At 96 DPI the track is 656 wide from 32, the segment 164; at 120 DPI 820 from 40, 205.
  const std::vector<Case> cases = {
      {96, 0, 32, 196},
      {96, 320, 32, 196},  // still resting at the end of the first fifth
      {96, 400, 32 + 41, 32 + 205},
      {96, 800, 32 + 246, 32 + 410},
      {96, 1599, 32 + 655, 32 + 656},  // shrunk into the right end
      {96, 1600, 32, 196},
      {96, 2400, 32 + 246, 32 + 410},
      {96, 16'000'000'000'400ull, 32 + 41, 32 + 205},
      {120, 800, 40 + 307, 40 + 512},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.dpi) + " DPI at " + std::to_string(c.ms) + " ms");
    LayoutInput input = input_for(SetupScreen::Progress, c.dpi);
    // Verifying has no known fraction, which is what brings up the moving bar.
    input.view.stage = SetupStage::verifying;
    input.ms_since_created = c.ms;
    const std::vector<FillRect> accent = fills(lay_out(input), Colour::Accent);
    ASSERT_FALSE(accent.empty());
    // The bar's top is 30 units above the bottom margin of 32: 420 - 30 - 32 = 358 at 96 DPI, and
    // 525 - 37 - 40 = 448 at 120.
    const std::int32_t top = px(420, c.dpi) - px(30, c.dpi) - px(32, c.dpi);
    EXPECT_EQ(accent.back().rect, (Rect{c.left, top, c.right, top + px(4, c.dpi)}));
  }
}

// Whole seconds passed are taken from 3 and the result is held at 1: 999 ms still shows 3, 1000
// shows 2, and 2999 shows 1. From 3000 on it stays at 1, however late the window is. With no time
// set it reads like the first moment.
TEST(ScreenLayoutTest, CountdownReadsThreeTwoOneNeverZero) {
  struct Case {
    std::optional<std::uint64_t> ms_since_done;
    std::string text;
  };
  const std::vector<Case> cases = {
      {std::nullopt, "Opening automatically in 3 s"}, {0, "Opening automatically in 3 s"},
      {999, "Opening automatically in 3 s"},          {1000, "Opening automatically in 2 s"},
      {2999, "Opening automatically in 1 s"},         {3000, "Opening automatically in 1 s"},
      {10'000'000, "Opening automatically in 1 s"},
  };
  for (const Case& c : cases) {
    LayoutInput input = input_for(SetupScreen::Done, 96);
    input.ms_since_done = c.ms_since_done;
    // Searched by its beginning so that a wrong number is reported as a wrong text, and a second
    // countdown line would be noticed.
    const std::vector<Text> countdown = texts_with(lay_out(input), "Opening automatically");
    ASSERT_EQ(countdown.size(), 1u);
    EXPECT_EQ(countdown[0].text, c.text);
  }
}

// Covers three rules: the message follows the language while the code does not, a key the table
// lacks is shown itself instead of an empty line, and an empty code draws nothing beside the help
// link.
TEST(ScreenLayoutTest, ErrorScreens) {
  struct Case {
    std::string name;
    SetupScreen screen;
    bool english;
    std::string_view key;
    std::string_view code;
    std::string message;
    bool retry;
  };
  const std::vector<Case> cases = {
      {"retryable", SetupScreen::RetryableError, true, "error.network", "network_unreachable",
       std::string(kNetworkMessage), true},
      {"final, Turkish; the code stays as stored", SetupScreen::FinalError, false, "error.downgrade",
       "downgrade_refused", "Orvane Kell'un daha yeni bir sürümü zaten kurulu.", false},
      {"unknown key shows itself, no code", SetupScreen::FinalError, true, "error.nonexistent", "", "error.nonexistent",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LayoutInput input = input_for(c.screen, 96);
    input.language_is_english = c.english;
    input.view.error_ui_key = c.key;
    input.view.error_code = c.code;
    const Frame frame = lay_out(input);
    const std::optional<Text> message = text_op(frame, c.message);
    ASSERT_TRUE(message);
    EXPECT_EQ(message->rect, (Rect{32, 316, 472, 360}));
    const std::optional<Rect> help = region(frame, RegionId::HelpLink);
    ASSERT_TRUE(help);
    // Whatever sits right of the help link on its row is the code, and only when there is one.
    std::vector<Text> code_row;
    for (const Text& t : ops_of<Text>(frame)) {
      // The link's own text starts at the region's left edge, so asking for a start beyond its
      // right edge leaves it out.
      if (t.rect.top == help->top && t.rect.left > help->right) code_row.push_back(t);
    }
    if (c.code.empty()) {
      EXPECT_TRUE(code_row.empty());
    } else {
      ASSERT_EQ(code_row.size(), 1u);
      EXPECT_EQ(code_row[0].text, c.code);
      EXPECT_EQ(code_row[0].rect.left, help->right + 16);
    }
    EXPECT_EQ(region(frame, RegionId::PrimaryButton).has_value(), c.retry);
    // Counts the shapes too, because a disabled button would have no region but still be painted.
    // On a final error the button must be gone entirely.
    EXPECT_EQ(ops_of<FillCutCorner>(frame).size(), c.retry ? 1u : 0u);
  }
}

// The panel covers the screen without replacing it: the texts beneath are still drawn, but their
// regions are gone, as are those of Minimize, Close and the languages. The title bar's own region
// stays.
TEST(ScreenLayoutTest, ConfirmationPanelOverAnErrorScreen) {
  LayoutInput input = retry_input(96);
  input.view.confirm_visible = true;
  for (const RegionId hovered : {RegionId::None, RegionId::ConfirmStop, RegionId::ConfirmContinue}) {
    SCOPED_TRACE(static_cast<int>(hovered));
    input.hovered = hovered;
    const Frame frame = lay_out(input);
    // The error screen is still drawn underneath.
    EXPECT_TRUE(text_op(frame, "Setup could not finish"));
    EXPECT_TRUE(text_op(frame, "Try again"));
    EXPECT_EQ(region_ids(frame),
              (std::vector<RegionId>{RegionId::TitleBar, RegionId::ConfirmContinue, RegionId::ConfirmStop}));

    const Rect stop{224, 230, 344, 274};
    std::vector<FillTranslucent> tints = ops_of<FillTranslucent>(frame);
    ASSERT_FALSE(tints.empty());
    EXPECT_EQ(tints[0], (FillTranslucent{{0, 0, 720, 420}, Colour::Background, 190}));
    std::vector<FillTranslucent> expected_tints = {{{0, 0, 720, 420}, Colour::Background, 190}};
    // Stop answers hover with a tint over its outline, while the continue button changes its fill
    // colour, checked further down.
    if (hovered == RegionId::ConfirmStop) expected_tints.push_back({stop, Colour::Danger, 40});
    EXPECT_EQ(tints, expected_tints);

    std::vector<Line> outline;
    for (const Line& l : ops_of<Line>(frame)) {
      // The colour separates the outline from the title bar's glyphs. The error heading is in the
      // same colour but is a text, not a line.
      if (l.colour == Colour::Danger) outline.push_back(l);
    }
    EXPECT_EQ(outline, (std::vector<Line>{{224, 230, 344, 230, 1, Colour::Danger},
                                          {344, 230, 344, 274, 1, Colour::Danger},
                                          {344, 274, 224, 274, 1, Colour::Danger},
                                          {224, 274, 224, 230, 1, Colour::Danger}}));
    EXPECT_EQ(text_op(frame, "Stop"),
              (Text{"Stop", stop, FontRole::body_strong, Colour::Danger, TextFormat::centered, 0}));

    const std::vector<FillCutCorner> buttons = ops_of<FillCutCorner>(frame);
    // Needed before buttons[1] is read; the order is the paint order, so the panel's button comes
    // second.
    ASSERT_EQ(buttons.size(), 2u);  // Try again underneath, then the panel's
    EXPECT_EQ(
        buttons[1],
        (FillCutCorner{
            {356, 230, 546, 274}, 8, hovered == RegionId::ConfirmContinue ? Colour::ButtonHover : Colour::ButtonFill}));
  }
}

TEST(ScreenLayoutTest, ConfirmationOutlineWidensWithDpi) {
  LayoutInput input = input_for(SetupScreen::Progress, 192);
  input.view.confirm_visible = true;
  std::vector<std::int32_t> widths;
  for (const Line& l : ops_of<Line>(lay_out(input))) {
    if (l.colour == Colour::Danger) widths.push_back(l.width);
  }
  // Compares the count with the widths: four sides, each one unit wide and so 2 pixels at 192 DPI.
  EXPECT_EQ(widths, (std::vector<std::int32_t>{2, 2, 2, 2}));
}

TEST(ScreenLayoutTest, FrameAsTextListsOperationsThenRegions) {
  // Built by hand so that the text format is checked apart from the layout. The order of the lines
  // follows the order of insertion, with regions after the operations. frame_dump prints this same
  // text, so a change of format changes its output as well.
  Frame frame;
  frame.ops.emplace_back(
      Text{"Stop", {224, 230, 344, 274}, FontRole::body_strong, Colour::Danger, TextFormat::centered, 0});
  frame.ops.emplace_back(Line{692, 15, 703, 26, 1, Colour::TextPrimary});
  frame.ops.emplace_back(FillTranslucent{{0, 0, 720, 420}, Colour::Background, 190});
  frame.regions.push_back({RegionId::ConfirmStop, 224, 230, 344, 274});
  EXPECT_EQ(describe_frame(frame),
            "text (224, 230, 344, 274) body_strong Danger centered spacing 0 \"Stop\"\n"
            "line (692, 15) -> (703, 26) width 1 TextPrimary\n"
            "tint (0, 0, 720, 420) Background alpha 190\n"
            "region ConfirmStop (224, 230, 344, 274)\n");
}

}  // namespace
}  // namespace setup
