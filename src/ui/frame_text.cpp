/*
 * Turns a laid-out frame into readable lines without drawing anything: first the draw operations,
 * then the hit regions, both in the order the frame holds them. Each operation goes through one
 * visitor that picks a keyword by its type and appends coordinates and enum names. The name
 * helpers answer "?" for a value they have no entry for, so a bad value still gives a line.
 * Nothing is shared between calls.
 */
#include "ui/frame_text.h"

#include <cstdint>
#include <string_view>
#include <type_traits>

namespace setup {
namespace {

std::string_view colour_name(Colour colour) {
  switch (colour) {
    case Colour::Background:
      return "Background";
    case Colour::TextPrimary:
      return "TextPrimary";
    case Colour::TextSecondary:
      return "TextSecondary";
    case Colour::TextMuted:
      return "TextMuted";
    case Colour::Accent:
      return "Accent";
    case Colour::Track:
      return "Track";
    case Colour::Panel:
      return "Panel";
    case Colour::Danger:
      return "Danger";
    case Colour::CloseHover:
      return "CloseHover";
    case Colour::Link:
      return "Link";
    case Colour::LinkHover:
      return "LinkHover";
    case Colour::ButtonFill:
      return "ButtonFill";
    case Colour::ButtonHover:
      return "ButtonHover";
    case Colour::ButtonPressed:
      return "ButtonPressed";
    case Colour::ButtonDisabled:
      return "ButtonDisabled";
    case Colour::ButtonTextDisabled:
      return "ButtonTextDisabled";
  }
  // Reached only by a value with no case above. With no default label, a compiler that checks enum
  // switches can point out a colour that lacks a name.
  return "?";
}

std::string_view font_name(FontRole font) {
  // Indexed by the role's numeric value, so the order must follow FontRole. Too many names fail to
  // compile; too few leave empty entries, which print as nothing rather than "?".
  static constexpr std::string_view kNames[kFontRoleCount] = {"wordmark", "brand",       "display", "percent",
                                                              "body",     "body_strong", "small",   "button"};
  const auto index = static_cast<std::size_t>(font);
  return index < kFontRoleCount ? kNames[index] : "?";
}

std::string_view format_name(TextFormat format) {
  switch (format) {
    case TextFormat::left:
      return "left";
    case TextFormat::right:
      return "right";
    case TextFormat::centered:
      return "centered";
    case TextFormat::wrapped:
      return "wrapped";
  }
  return "?";
}

std::string_view region_name(RegionId id) {
  // The list sets its own length: an id past its end prints "?", while an id inserted in the
  // middle of RegionId shifts the names after it unless it is added here too.
  static constexpr std::string_view kNames[] = {
      "None",           "TitleBar",       "Minimize",  "Close",       "LanguageTurkish", "LanguageEnglish",
      "ChangeLocation", "TermsCheckbox",  "TermsLink", "PrivacyLink", "PrimaryButton",   "HelpLink",
      "ConfirmStop",    "ConfirmContinue"};
  const auto index = static_cast<std::size_t>(id);
  return index < std::size(kNames) ? kNames[index] : "?";
}

std::string n(std::int64_t value) { return std::to_string(value); }

// Prints edges, not a size: a box 46 wide and 40 high at (10, 0) reads "(10, 0, 56, 40)".
std::string rect_text(const Rect& r) {
  return "(" + n(r.left) + ", " + n(r.top) + ", " + n(r.right) + ", " + n(r.bottom) + ")";
}

std::string op_text(const DrawOp& op) {
  return std::visit(
      [](const auto& o) -> std::string {
        using T = std::decay_t<decltype(o)>;
        // Each branch is compiled only for its own type, which lets them read members the other
        // operations lack, such as x1 or cut.
        if constexpr (std::is_same_v<T, FillRect>) {
          return "fill " + rect_text(o.rect) + " " + std::string(colour_name(o.colour));
        } else if constexpr (std::is_same_v<T, FillTranslucent>) {
          return "tint " + rect_text(o.rect) + " " + std::string(colour_name(o.colour)) + " alpha " + n(o.alpha);
        } else if constexpr (std::is_same_v<T, Line>) {
          return "line (" + n(o.x1) + ", " + n(o.y1) + ") -> (" + n(o.x2) + ", " + n(o.y2) + ") width " + n(o.width) +
                 " " + std::string(colour_name(o.colour));
        } else if constexpr (std::is_same_v<T, FillCutCorner>) {
          return "button " + rect_text(o.rect) + " cut " + n(o.cut) + " " + std::string(colour_name(o.colour));
        } else if constexpr (std::is_same_v<T, Text>) {
          return "text " + rect_text(o.rect) + " " + std::string(font_name(o.font)) + " " +
                 std::string(colour_name(o.colour)) + " " + std::string(format_name(o.format)) + " spacing " +
                 n(o.letter_spacing) + " \"" + o.text + "\"";
        } else {
          // The remaining type is DrawPicture. The std::string is needed because two plain
          // character pointers cannot be joined with +.
          return std::string("picture ") + (o.picture == Picture::logo ? "logo " : "background ") + rect_text(o.rect);
        }
      },
      op);
}

}  // namespace

std::string describe_frame(const Frame& frame) {
  std::string out;
  for (const DrawOp& op : frame.ops) out += op_text(op) + "\n";
  for (const HitRegion& r : frame.regions) {
    // HitRegion keeps its four edges as separate members, so a Rect is built here to share
    // rect_text.
    out += "region " + std::string(region_name(r.id)) + " " + rect_text({r.left, r.top, r.right, r.bottom}) + "\n";
  }
  return out;
}

}  // namespace setup
