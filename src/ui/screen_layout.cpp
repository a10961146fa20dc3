#include "ui/screen_layout.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <utility>

#include "common/utf.h"
#include "text/number_format.h"

namespace setup {

std::int32_t scale(std::int32_t value, int dpi) {
  // 64 bits so that no length times any DPI can overflow before the division.
  return static_cast<std::int32_t>(static_cast<std::int64_t>(value) * dpi / 96);
}

std::optional<float> known_fraction(const SetupView& view) {
  if (view.stage == SetupStage::finished) return 1.0f;
  const bool counted = view.stage == SetupStage::downloading || view.stage == SetupStage::extracting;
  if (!counted || view.total == 0) return std::nullopt;
  return std::min(1.0f, static_cast<float>(view.done) / static_cast<float>(view.total));
}

namespace {

constexpr std::string_view kMiddleDotSeparator = " \u00B7 ";

// The grid the screens share, in units of 1/96 inch; every length is scaled on its own
// (so a sum of two scaled lengths may differ by a pixel from the scaled sum).
constexpr std::int32_t kMargin = 32;          // the content's left, right and bottom margin
constexpr std::int32_t kTitleBarHeight = 40;  // the glyphs sit on its middle
constexpr std::int32_t kTitleButtonWidth = 46;
constexpr std::int32_t kPrimaryButtonWidth = 176;
constexpr std::int32_t kPrimaryButtonHeight = 52;
constexpr std::int32_t kColumnGap = 24;       // between a text column and the button beside it
constexpr std::int32_t kLinkHeight = 20;      // a row of small links
constexpr std::int32_t kDisplayColumn = 420;  // the width of a heading or stage column
constexpr std::int32_t kBlockGrid = 8;        // the large logo's block snaps to it
// The block above the bottom margin that the welcome screen's rows and the error screen's
// texts fill, and that the logo block keeps clear on those screens.
constexpr std::int32_t kLowerBlockHeight = 104;

// The stop confirmation: a panel in the middle of the dimmed screen, an accent line on top,
// the title and the text, and the two buttons in its bottom-right corner.
constexpr std::int32_t kPanelWidth = 420;
constexpr std::int32_t kPanelHeight = 176;
constexpr std::int32_t kPanelAccentLine = 3;
constexpr std::int32_t kPanelPadding = 24;
constexpr std::int32_t kPanelTitleHeight = 28;
constexpr std::int32_t kPanelTextOffset = 34;  // the text's top below the title's
constexpr std::int32_t kPanelTextHeight = 42;
constexpr std::int32_t kPanelButtonHeight = 44;
constexpr std::int32_t kKeepGoingWidth = 190;
constexpr std::int32_t kStopWidth = 120;
constexpr std::int32_t kPanelButtonGap = 12;  // Stop ends this far before Keep going

// How much of a translucent fill covers what lies under it, out of 255.
constexpr std::uint8_t kDimmingAlpha = 190;   // the screen under the confirmation
constexpr std::uint8_t kStopHoverAlpha = 40;  // Stop under the pointer
constexpr std::uint8_t kTitleButtonHoverAlpha = 22;
constexpr std::uint8_t kTitleButtonPressAlpha = 40;
constexpr std::uint8_t kLanguageHoverAlpha = 18;

// One pass of the moving bar's segment.
constexpr std::uint64_t kMovingBarPeriodMs = 1600;

// A rectangle from its top-left corner and its size.
Rect sized(std::int32_t left, std::int32_t top, std::int32_t width, std::int32_t height) {
  return {left, top, left + width, top + height};
}

std::int32_t saturate_to_int32(float value) {
  if (std::isnan(value)) return 0;
  if (value >= 2147483648.0f) return std::numeric_limits<std::int32_t>::max();
  if (value <= -2147483648.0f) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(value);
}

std::uint32_t saturate_to_uint32(float value) {
  if (std::isnan(value) || value <= 0.0f) return 0;
  if (value >= 4294967296.0f) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(value);
}

// Collects the operations and regions of one frame; the small widgets (buttons, links,
// glyphs, outlines) are composed here from the plain operations the painter knows.
class FrameBuilder {
 public:
  FrameBuilder(const LayoutInput& input, const TextLookup& lookup, const MeasureText& measure)
      : input_(input), lookup_(lookup), measure_(measure) {}

  std::int32_t s(std::int32_t value) const { return scale(value, input_.dpi); }
  // Strokes that must stay visible at every DPI.
  std::int32_t pen() const { return std::max(1, input_.dpi / 96); }
  std::int32_t width() const { return input_.width; }
  std::int32_t height() const { return input_.height; }
  RegionId hovered() const { return input_.hovered; }
  RegionId pressed() const { return input_.pressed; }
  const SetupView& view() const { return input_.view; }
  const LayoutInput& input() const { return input_; }

  std::string tr(std::string_view key) const { return lookup_(key, {}); }
  std::string tr_with(std::string_view key, std::initializer_list<TextArg> args) const {
    return lookup_(key, std::span<const TextArg>(args.begin(), args.size()));
  }
  std::int32_t text_width(std::string_view text, FontRole font) const {
    return text.empty() ? 0 : measure_(text, font);
  }

  void fill(Rect rect, Colour colour) { frame_.ops.emplace_back(FillRect{rect, colour}); }
  void fill_translucent(Rect rect, Colour colour, std::uint8_t alpha) {
    frame_.ops.emplace_back(FillTranslucent{rect, colour, alpha});
  }
  void line(std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2, std::int32_t stroke, Colour colour) {
    frame_.ops.emplace_back(Line{x1, y1, x2, y2, stroke, colour});
  }
  void outline(Rect r, std::int32_t stroke, Colour colour) {
    line(r.left, r.top, r.right, r.top, stroke, colour);
    line(r.right, r.top, r.right, r.bottom, stroke, colour);
    line(r.right, r.bottom, r.left, r.bottom, stroke, colour);
    line(r.left, r.bottom, r.left, r.top, stroke, colour);
  }
  void text(std::string content, Rect rect, FontRole font, Colour colour, TextFormat format,
            std::int32_t letter_spacing = 0) {
    if (content.empty()) return;
    frame_.ops.emplace_back(Text{std::move(content), rect, font, colour, format, letter_spacing});
  }
  void picture(Picture which, Rect rect) { frame_.ops.emplace_back(DrawPicture{which, rect}); }
  void add_region(RegionId id, Rect r) { frame_.regions.push_back(HitRegion{id, r.left, r.top, r.right, r.bottom}); }

  void button(RegionId id, std::string caption, Rect rect, bool enabled) {
    Colour fill_colour = Colour::ButtonDisabled;
    if (enabled) {
      if (hovered() == id && pressed() == id) {
        fill_colour = Colour::ButtonPressed;
      } else if (hovered() == id) {
        fill_colour = Colour::ButtonHover;
      } else {
        fill_colour = Colour::ButtonFill;
      }
    }
    frame_.ops.emplace_back(FillCutCorner{rect, s(8), fill_colour});
    text(std::move(caption), rect, FontRole::button, enabled ? Colour::TextPrimary : Colour::ButtonTextDisabled,
         TextFormat::centered);
    // A disabled button is not clickable and never shows the hand cursor.
    if (enabled) add_region(id, rect);
  }

  std::int32_t link(RegionId id, std::string caption, std::int32_t x, std::int32_t y, std::int32_t link_height,
                    FontRole font) {
    const std::int32_t caption_width = text_width(caption, font);
    const Rect rect{x, y, x + caption_width, y + link_height};
    const bool is_hovered = hovered() == id;
    text(std::move(caption), rect, font, is_hovered ? Colour::LinkHover : Colour::Link, TextFormat::left);
    if (is_hovered) {
      const std::int32_t underline_top = y + link_height - s(2);
      fill({x, underline_top, x + caption_width, underline_top + pen()}, Colour::LinkHover);
    }
    add_region(id, rect);
    return caption_width;
  }

  // Title-bar glyphs sit on the middle of the 40-unit bar; their end points reach one
  // pixel further because a pen line leaves its end point out.
  void minimize_glyph(Rect button) {
    const std::int32_t cx = (button.left + button.right) / 2;
    const std::int32_t cy = s(kTitleBarHeight / 2);
    const std::int32_t half = s(5);
    line(cx - half, cy, cx + half + 1, cy, pen(), Colour::TextPrimary);
  }
  void close_glyph(Rect button) {
    const std::int32_t cx = (button.left + button.right) / 2;
    const std::int32_t cy = s(kTitleBarHeight / 2);
    const std::int32_t half = s(5);
    line(cx - half, cy - half, cx + half + 1, cy + half + 1, pen(), Colour::TextPrimary);
    line(cx + half, cy - half, cx - half - 1, cy + half + 1, pen(), Colour::TextPrimary);
  }
  void check_mark(Rect box) {
    const std::int32_t stroke = s(2);
    line(box.left + s(3), box.top + s(9), box.left + s(7), box.top + s(13), stroke, Colour::TextPrimary);
    line(box.left + s(7), box.top + s(13), box.left + s(14), box.top + s(4), stroke, Colour::TextPrimary);
  }

  // Everything recorded so far stops reacting, except the title bar (which the window
  // keeps for its own drag rule).
  void keep_only_title_bar_region() {
    std::erase_if(frame_.regions, [](const HitRegion& region) { return region.id != RegionId::TitleBar; });
  }

  Frame take() { return std::move(frame_); }

 private:
  const LayoutInput& input_;
  const TextLookup& lookup_;
  const MeasureText& measure_;
  Frame frame_;
};

struct BlockMetrics {
  std::int32_t block_height;
  std::int32_t logo_size;
};

BlockMetrics block_metrics(SetupScreen screen) {
  switch (screen) {
    case SetupScreen::Welcome:
      return {kLowerBlockHeight, 96};
    case SetupScreen::Progress:
      return {70, 80};
    case SetupScreen::Done:
      return {54, 80};
    case SetupScreen::FinalError:
    case SetupScreen::RetryableError:
      break;
  }
  return {kLowerBlockHeight, 80};
}

void lay_out_title_bar(FrameBuilder& b) {
  const std::int32_t w = b.width();
  const std::int32_t bar = b.s(kTitleBarHeight);
  b.add_region(RegionId::TitleBar, {0, 0, w, bar});

  const std::int32_t logo = b.s(18);
  const std::int32_t logo_top = (bar - logo) / 2;
  b.picture(Picture::logo, sized(b.s(16), logo_top, logo, logo));
  b.text(b.tr("brand"), sized(b.s(42), 0, b.s(200), bar), FontRole::brand, Colour::TextPrimary, TextFormat::left);

  // Minimize and close end the bar on the right.
  const std::int32_t button_width = b.s(kTitleButtonWidth);
  const Rect minimize = sized(w - 2 * button_width, 0, button_width, bar);
  const Rect close{w - button_width, 0, w, bar};
  if (b.hovered() == RegionId::Minimize) {
    b.fill_translucent(minimize, Colour::TextPrimary,
                       b.pressed() == RegionId::Minimize ? kTitleButtonPressAlpha : kTitleButtonHoverAlpha);
  }
  b.add_region(RegionId::Minimize, minimize);
  b.minimize_glyph(minimize);
  if (b.hovered() == RegionId::Close) b.fill(close, Colour::CloseHover);
  b.add_region(RegionId::Close, close);
  b.close_glyph(close);

  // In update mode the language cannot change, so the switch is neither shown nor clickable.
  if (b.view().update_mode) return;
  struct LanguageItem {
    RegionId id;
    std::string_view label;
    bool active;
  };
  const bool english = b.input().language_is_english;
  const std::array<LanguageItem, 2> items{{
      {RegionId::LanguageEnglish, "EN", english},
      {RegionId::LanguageTurkish, "TR", !english},
  }};
  // The items run leftwards from 10 units before the minimize button, 8 units inside the
  // bar at the top and the bottom; the active one is underlined 8 units in from each side.
  const std::int32_t item_width = b.s(32);
  const std::int32_t inset = b.s(8);
  std::int32_t right = w - b.s(10) - 2 * button_width;
  for (const LanguageItem& item : items) {
    const Rect rect{right - item_width, inset, right, inset + bar - b.s(16)};
    if (item.active) {
      b.text(std::string(item.label), rect, FontRole::body_strong, Colour::TextPrimary, TextFormat::centered);
      b.fill({rect.left + inset, rect.bottom - b.s(2), rect.right + inset - b.s(16), rect.bottom}, Colour::Accent);
    } else {
      if (b.hovered() == item.id) b.fill_translucent(rect, Colour::TextPrimary, kLanguageHoverAlpha);
      b.text(std::string(item.label), rect, FontRole::small, Colour::TextMuted, TextFormat::centered);
    }
    b.add_region(item.id, rect);
    right -= item_width;
  }
}

// The top of the large logo: the logo, the wordmark, the tagline and the screen's content
// block are centred together, snapped to an 8-unit grid.
std::int32_t logo_block_top(const FrameBuilder& b, BlockMetrics metrics, bool with_tagline) {
  // What the logo brings down with it: the wordmark and its gap, the tagline and its gap,
  // and the title bar.
  const std::int32_t logo_and_wordmark = b.s(16) + b.s(32) + b.s(kTitleBarHeight) + b.s(metrics.logo_size);
  const std::int32_t tagline = with_tagline ? b.s(8) + b.s(24) : 0;
  // Half the room that the block, the margin and those leave, measured from under the
  // title bar, snapped down to the grid.
  const std::int32_t room = b.height() - b.s(metrics.block_height) - b.s(kMargin) - tagline - logo_and_wordmark;
  const std::int32_t half = room / 2;
  const std::int32_t grid = std::max(1, b.s(kBlockGrid));
  return half - half % grid + b.s(kTitleBarHeight);
}

void lay_out_logo_block(FrameBuilder& b) {
  const bool welcome = b.view().screen == SetupScreen::Welcome;
  const BlockMetrics metrics = block_metrics(b.view().screen);
  const std::int32_t logo = b.s(metrics.logo_size);
  const std::int32_t y = logo_block_top(b, metrics, welcome);
  const std::int32_t x = (b.width() - logo) / 2;
  b.picture(Picture::logo, {x, y, x + logo, y + logo});

  const std::int32_t wordmark_top = y + logo + b.s(16);
  const std::int32_t wordmark_bottom = wordmark_top + b.s(32);
  b.text(b.tr("wordmark"), {0, wordmark_top, b.width(), wordmark_bottom}, FontRole::wordmark, Colour::TextPrimary,
         TextFormat::centered, b.s(5));
  if (welcome) {
    b.text(b.tr("tagline"), sized(0, wordmark_bottom + b.s(8), b.width(), b.s(24)), FontRole::body,
           Colour::TextSecondary, TextFormat::centered);
  }
}

void lay_out_welcome(FrameBuilder& b) {
  const std::int32_t w = b.width();
  const std::int32_t h = b.height();
  const SetupView& view = b.view();
  const std::int32_t left = b.s(kMargin);
  // The block under the logo, above the bottom margin.
  const std::int32_t block_top = h - b.s(kLowerBlockHeight) - b.s(kMargin);
  // The Install button sits in the bottom-right corner; everything left of it ends a
  // column gap before it.
  const Rect install = sized(w - b.s(kMargin) - b.s(kPrimaryButtonWidth), h - b.s(kMargin) - b.s(kPrimaryButtonHeight),
                             b.s(kPrimaryButtonWidth), b.s(kPrimaryButtonHeight));
  const std::int32_t column_right = install.left - b.s(kColumnGap);
  b.button(RegionId::PrimaryButton, b.tr("welcome.install"), install, view.terms_accepted);

  // Row 1 (18 units): the label. Row 2 (24 units): the path and the Change link.
  const std::int32_t path_top = block_top + b.s(18);
  b.text(b.tr("welcome.locationLabel"), {left, block_top, column_right, path_top}, FontRole::small, Colour::TextMuted,
         TextFormat::left);

  // The path gets what the column leaves after the link and its 14-unit gap; a longer one
  // ends in an ellipsis and the link follows its visible end.
  const std::int32_t link_gap = b.s(14);
  std::string change = b.tr("welcome.change");
  std::string path = path_text(view.install_location);
  const std::int32_t path_room = (column_right - left) - b.text_width(change, FontRole::body_strong) - link_gap;
  const std::int32_t path_width = b.text_width(path, FontRole::body_strong);
  b.text(std::move(path), sized(left, path_top, path_room, b.s(24)), FontRole::body_strong, Colour::TextPrimary,
         TextFormat::left);
  b.link(RegionId::ChangeLocation, std::move(change), left + std::min(path_room, path_width) + link_gap, path_top,
         b.s(24), FontRole::body_strong);

  // Row 3 (22 units, 54 below the block's top): the check box (18 units, 2 down) and the
  // sentence 10 units after it; the whole row ticks the box.
  const std::int32_t row_top = block_top + b.s(54);
  const std::int32_t box_size = b.s(18);
  const Rect box = sized(left, row_top + b.s(2), box_size, box_size);
  if (view.terms_accepted) {
    b.fill(box, Colour::ButtonFill);
    b.check_mark(box);
  } else {
    b.fill(box, Colour::Panel);
    b.outline(box, b.pen(), b.hovered() == RegionId::TermsCheckbox ? Colour::Link : Colour::TextSecondary);
  }
  const std::int32_t sentence_left = left + box_size + b.s(10);
  const std::int32_t row_bottom = row_top + b.s(22);
  b.text(b.tr("welcome.terms"), {sentence_left, row_top, column_right, row_bottom}, FontRole::small,
         Colour::TextSecondary, TextFormat::left);
  b.add_region(RegionId::TermsCheckbox, {left, row_top, column_right, row_bottom});

  // Row 4 (a link row, 24 units below row 3's top): the two documents, 18 units apart.
  const std::int32_t links_top = row_top + b.s(24);
  const std::int32_t terms_width = b.link(RegionId::TermsLink, b.tr("welcome.termsLink"), sentence_left, links_top,
                                          b.s(kLinkHeight), FontRole::small);
  b.link(RegionId::PrivacyLink, b.tr("welcome.privacyLink"), sentence_left + terms_width + b.s(18), links_top,
         b.s(kLinkHeight), FontRole::small);
}

std::string_view stage_key(const SetupView& view) {
  switch (view.stage) {
    case SetupStage::checking:
      return view.waiting_for_other_setup ? "stage.waiting" : "stage.checking";
    case SetupStage::downloading:
      return "stage.downloading";
    case SetupStage::verifying:
      return "stage.verifying";
    case SetupStage::extracting:
      return "stage.extracting";
    case SetupStage::installing:
      return "stage.installing";
    case SetupStage::finished:
      break;
  }
  return "stage.finished";
}

std::string progress_status(const FrameBuilder& b) {
  const SetupView& view = b.view();
  if (view.stage != SetupStage::downloading || !(view.speed > 0.0)) {
    return b.tr(view.update_mode ? "heading.update" : "heading.install");
  }
  std::string status = b.tr_with("transfer.speed", {TextArg{"speed", format_megabytes(view.speed)}});
  if (view.total > view.done) {
    const TimeLeft left = format_time_left(view.total - view.done, view.speed);
    status += kMiddleDotSeparator;
    status += b.tr_with(left.key, {TextArg{"value", left.value}});
  }
  return status;
}

// A segment a quarter of the track long that rests at the left end, slides across and
// shrinks into the right end once every period.
Rect moving_segment(std::int32_t track_left, std::int32_t track_width, std::int32_t top, std::int32_t bottom,
                    std::uint64_t ms_since_created) {
  const float phase =
      static_cast<float>(ms_since_created % kMovingBarPeriodMs) / static_cast<float>(kMovingBarPeriodMs);
  const std::int32_t length = track_width / 4;
  const std::int32_t x = saturate_to_int32(static_cast<float>(track_width + length) * phase);
  const std::int32_t left = std::max(0, x - length);
  const std::int32_t right = std::min(track_width, left + length);
  return {track_left + left, top, track_left + right, bottom};
}

void lay_out_progress(FrameBuilder& b) {
  const std::int32_t w = b.width();
  const SetupView& view = b.view();
  const std::int32_t left = b.s(kMargin);
  const std::int32_t right = w - b.s(kMargin);
  // The bar (4 units) rides 30 units above the bottom margin; the row of figures (26 units)
  // starts 34 units above the bar, the location line 8 units under it.
  const std::int32_t bar_top = b.height() - b.s(30) - b.s(kMargin);
  const std::int32_t bar_bottom = bar_top + b.s(4);
  const std::int32_t row_top = bar_top - b.s(34);
  const std::int32_t row_bottom = row_top + b.s(26);
  const std::int32_t track_width = right - left;
  const std::optional<float> fraction = known_fraction(view);

  // Left: the percentage (6 units higher, 4 units of room after it) and the stage 14 units
  // after it in a 360-unit column, or the stage alone in a display column.
  std::string stage = b.tr(stage_key(view));
  if (fraction) {
    std::string percent = format_whole(saturate_to_uint32(std::floor(*fraction * 100.0f))) + "%";
    const std::int32_t percent_width = b.text_width(percent, FontRole::percent);
    b.text(std::move(percent), {left, row_top - b.s(6), left + percent_width + b.s(4), bar_top - b.s(6)},
           FontRole::percent, Colour::TextPrimary, TextFormat::left);
    if (view.stage == SetupStage::downloading) {
      stage += kMiddleDotSeparator;
      stage += b.tr_with("transfer.size", {TextArg{"done", format_megabytes(static_cast<double>(view.done))},
                                           TextArg{"total", format_megabytes(static_cast<double>(view.total))}});
    }
    const std::int32_t stage_left = left + percent_width + b.s(14);
    b.text(std::move(stage), {stage_left, row_top, stage_left + b.s(360), row_bottom}, FontRole::body,
           Colour::TextSecondary, TextFormat::left);
  } else {
    b.text(std::move(stage), {left, row_top, b.s(kDisplayColumn) + left, row_bottom}, FontRole::body_strong,
           Colour::TextPrimary, TextFormat::left);
  }

  // Right: the status in a 280-unit column that ends at the margin.
  b.text(progress_status(b), {right - b.s(280), row_top, right, row_bottom}, FontRole::body, Colour::TextSecondary,
         TextFormat::right);

  b.fill({left, bar_top, right, bar_bottom}, Colour::Track);
  if (fraction) {
    const std::int32_t fill_width = saturate_to_int32(*fraction * static_cast<float>(track_width));
    b.fill({left, bar_top, left + fill_width, bar_bottom}, Colour::Accent);
  } else {
    b.fill(moving_segment(left, track_width, bar_top, bar_bottom, b.input().ms_since_created), Colour::Accent);
  }

  const std::int32_t location_top = bar_bottom + b.s(8);
  b.text(b.tr_with("location", {TextArg{"path", path_text(view.install_location)}}),
         {left, location_top, right, location_top + b.s(18)}, FontRole::small, Colour::TextMuted, TextFormat::left);
}

// 3, 2, 1 over the three seconds before the window opens the client itself; never 0.
std::uint64_t countdown_seconds(const std::optional<std::uint64_t>& ms_since_done) {
  if (!ms_since_done) return 3;
  const std::uint64_t elapsed = *ms_since_done / 1000;
  return std::max<std::uint64_t>(1, elapsed >= 3 ? 0 : 3 - elapsed);
}

void lay_out_done(FrameBuilder& b) {
  const std::int32_t w = b.width();
  const std::int32_t left = b.s(kMargin);
  const std::int32_t column_right = b.s(kDisplayColumn) + left;
  // The Open button in the bottom-right corner; the heading (30 units, 4 units higher) and
  // the countdown (22 units, 28 below) share its top.
  const std::int32_t button_top = b.height() - b.s(kMargin) - b.s(kPrimaryButtonHeight);
  const std::int32_t heading_top = button_top - b.s(4);
  b.text(b.tr("heading.done"), {left, heading_top, column_right, heading_top + b.s(30)}, FontRole::display,
         Colour::TextPrimary, TextFormat::left);
  const std::int32_t countdown_top = button_top + b.s(28);
  b.text(b.tr_with("done.openingIn", {TextArg{"seconds", format_whole(countdown_seconds(b.input().ms_since_done))}}),
         {left, countdown_top, column_right, countdown_top + b.s(22)}, FontRole::body, Colour::TextSecondary,
         TextFormat::left);
  b.button(RegionId::PrimaryButton, b.tr("done.open"),
           {w - b.s(kMargin) - b.s(kPrimaryButtonWidth), button_top, w - b.s(kMargin),
            button_top + b.s(kPrimaryButtonHeight)},
           true);
}

void lay_out_error(FrameBuilder& b) {
  const std::int32_t w = b.width();
  const std::int32_t h = b.height();
  const SetupView& view = b.view();
  const std::int32_t left = b.s(kMargin);
  // The Try again button is wider than the primary one; the message column ends a column
  // gap before it, whether or not it is shown.
  const std::int32_t button_width = b.s(192);
  const std::int32_t message_right = w - b.s(kMargin) - button_width - b.s(kColumnGap);
  // The lower block above the margin: the heading (28 units), the message (44 units,
  // wrapped) 32 units under the heading's top, the help link and the code 80 units under it.
  const std::int32_t heading_top = h - b.s(kLowerBlockHeight) - b.s(kMargin);
  b.text(b.tr("heading.error"), {left, heading_top, message_right, heading_top + b.s(28)}, FontRole::display,
         Colour::Danger, TextFormat::left);
  const std::int32_t message_top = heading_top + b.s(32);
  b.text(b.tr(view.error_ui_key), {left, message_top, message_right, message_top + b.s(44)}, FontRole::body,
         Colour::TextPrimary, TextFormat::wrapped);
  const std::int32_t links_top = heading_top + b.s(80);
  const std::int32_t help_width =
      b.link(RegionId::HelpLink, b.tr("button.help"), left, links_top, b.s(kLinkHeight), FontRole::small);
  // The code is for support staff and stays as stored, whatever the language.
  const std::int32_t code_left = left + help_width + b.s(16);
  b.text(std::string(view.error_code), sized(code_left, links_top, message_right - left, b.s(kLinkHeight)),
         FontRole::small, Colour::TextMuted, TextFormat::left);

  if (view.screen == SetupScreen::RetryableError) {
    b.button(RegionId::PrimaryButton, b.tr("button.retry"),
             {w - b.s(kMargin) - button_width, h - b.s(kMargin) - b.s(kPrimaryButtonHeight), w - b.s(kMargin),
              h - b.s(kMargin)},
             true);
  }
}

void lay_out_confirmation(FrameBuilder& b) {
  const std::int32_t w = b.width();
  const std::int32_t h = b.height();
  b.fill_translucent({0, 0, w, h}, Colour::Background, kDimmingAlpha);

  const Rect panel =
      sized((w - b.s(kPanelWidth)) / 2, (h - b.s(kPanelHeight)) / 2, b.s(kPanelWidth), b.s(kPanelHeight));
  const std::int32_t padding = b.s(kPanelPadding);
  b.fill(panel, Colour::Panel);
  b.fill({panel.left, panel.top, panel.right, panel.top + b.s(kPanelAccentLine)}, Colour::Accent);
  const std::int32_t title_top = panel.top + padding;
  b.text(b.tr("confirm.title"),
         {panel.left + padding, title_top, panel.right - padding, title_top + b.s(kPanelTitleHeight)},
         FontRole::display, Colour::TextPrimary, TextFormat::left);
  const std::int32_t text_top = title_top + b.s(kPanelTextOffset);
  b.text(b.tr("confirm.text"),
         {panel.left + padding, text_top, panel.right - padding, text_top + b.s(kPanelTextHeight)}, FontRole::body,
         Colour::TextSecondary, TextFormat::wrapped);

  const Rect keep_going{panel.right - padding - b.s(kKeepGoingWidth), panel.bottom - padding - b.s(kPanelButtonHeight),
                        panel.right - padding, panel.bottom - padding};
  b.button(RegionId::ConfirmContinue, b.tr("confirm.continue"), keep_going, true);
  const std::int32_t stop_left = keep_going.left - b.s(kStopWidth + kPanelButtonGap);
  const Rect stop{stop_left, keep_going.top, stop_left + b.s(kStopWidth), keep_going.bottom};
  if (b.hovered() == RegionId::ConfirmStop) b.fill_translucent(stop, Colour::Danger, kStopHoverAlpha);
  b.outline(stop, b.pen(), Colour::Danger);
  b.text(b.tr("confirm.stop"), stop, FontRole::body_strong, Colour::Danger, TextFormat::centered);

  // While the panel is open only its two buttons react.
  b.keep_only_title_bar_region();
  b.add_region(RegionId::ConfirmContinue, keep_going);
  b.add_region(RegionId::ConfirmStop, stop);
}

}  // namespace

Frame layout_frame(const LayoutInput& input, const TextLookup& text, const MeasureText& measure) {
  FrameBuilder b(input, text, measure);
  const Rect client{0, 0, input.width, input.height};
  b.fill(client, Colour::Background);
  b.picture(Picture::background, client);
  lay_out_title_bar(b);
  lay_out_logo_block(b);
  switch (input.view.screen) {
    case SetupScreen::Welcome:
      lay_out_welcome(b);
      break;
    case SetupScreen::Progress:
      lay_out_progress(b);
      break;
    case SetupScreen::Done:
      lay_out_done(b);
      break;
    case SetupScreen::FinalError:
    case SetupScreen::RetryableError:
      lay_out_error(b);
      break;
  }
  if (input.view.confirm_visible) lay_out_confirmation(b);
  return b.take();
}

std::vector<DrawPicture> frame_pictures(const LayoutInput& input) {
  // No text moves a picture, so blank texts of no width give the same pictures.
  const Frame frame = layout_frame(
      input, [](std::string_view, std::span<const TextArg>) { return std::string(); },
      [](std::string_view, FontRole) { return std::int32_t{0}; });
  std::vector<DrawPicture> pictures;
  for (const DrawOp& op : frame.ops) {
    if (const DrawPicture* picture = std::get_if<DrawPicture>(&op)) pictures.push_back(*picture);
  }
  return pictures;
}

}  // namespace setup
