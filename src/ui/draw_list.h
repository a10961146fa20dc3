#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "common/setup_types.h"

// One frame of the setup window as data: what the layout decides and the painter draws.
// The layout is portable and tested at every DPI; the painter only executes the list.
namespace setup {

// The window's palette, by name; `colour_rgb` gives each colour's red, green and blue.
enum class Colour : std::uint8_t {
  Background,
  TextPrimary,
  TextSecondary,
  TextMuted,
  Accent,
  Track,
  Panel,
  Danger,
  CloseHover,
  Link,
  LinkHover,
  ButtonFill,
  ButtonHover,
  ButtonPressed,
  ButtonDisabled,
  ButtonTextDisabled,
};

struct Rgb {
  std::uint8_t red = 0;
  std::uint8_t green = 0;
  std::uint8_t blue = 0;

  friend bool operator==(const Rgb&, const Rgb&) = default;
};

constexpr Rgb colour_rgb(Colour colour) {
  switch (colour) {
    case Colour::Background:
      return {0x07, 0x0B, 0x14};
    case Colour::TextPrimary:
      return {0xF2, 0xF5, 0xFA};
    case Colour::TextSecondary:
      return {0xA7, 0xB0, 0xC2};
    case Colour::TextMuted:
      return {0x6E, 0x78, 0x91};
    case Colour::Accent:
      return {0x3B, 0x8C, 0xFF};
    case Colour::Track:
      return {0x34, 0x40, 0x58};
    case Colour::Panel:
      return {0x0B, 0x11, 0x1C};
    case Colour::Danger:
      return {0xFF, 0x78, 0x78};
    case Colour::CloseHover:
      return {0xC4, 0x2B, 0x1C};
    case Colour::Link:
      return {0x8A, 0xB4, 0xFF};
    case Colour::LinkHover:
      return {0xB5, 0xCE, 0xFF};
    case Colour::ButtonFill:
      return {0x25, 0x63, 0xEB};
    case Colour::ButtonHover:
      return {0x2B, 0x6C, 0xF0};
    case Colour::ButtonPressed:
      return {0x1D, 0x4F, 0xD0};
    case Colour::ButtonDisabled:
      return {0x1E, 0x2B, 0x45};
    case Colour::ButtonTextDisabled:
      return {0x56, 0x62, 0x7A};
  }
  return {};
}

// The eight fonts of one paint, in the order they are created.
enum class FontRole : std::uint8_t { wordmark, brand, display, percent, body, body_strong, small, button };
inline constexpr int kFontRoleCount = 8;

// How a text sits in its rectangle.
//   left: one line, vertically centred, ellipsis at the end; right: the same, right-aligned;
//   centered: one line, centred both ways; wrapped: lines broken at words, from the top,
//   clipped to the rectangle.
enum class TextFormat : std::uint8_t { left, right, centered, wrapped };

// right and bottom are exclusive.
struct Rect {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t right = 0;
  std::int32_t bottom = 0;

  friend bool operator==(const Rect&, const Rect&) = default;
};

struct FillRect {
  Rect rect;
  Colour colour = Colour::Background;
  friend bool operator==(const FillRect&, const FillRect&) = default;
};

// The colour laid over what is already there with the given opacity (0 to 255).
struct FillTranslucent {
  Rect rect;
  Colour colour = Colour::Background;
  std::uint8_t alpha = 0;
  friend bool operator==(const FillTranslucent&, const FillTranslucent&) = default;
};

// A solid pen line; as always in GDI the end point itself is not drawn.
struct Line {
  std::int32_t x1 = 0;
  std::int32_t y1 = 0;
  std::int32_t x2 = 0;
  std::int32_t y2 = 0;
  std::int32_t width = 1;
  Colour colour = Colour::TextPrimary;
  friend bool operator==(const Line&, const Line&) = default;
};

// The button shape: the rectangle with its top-right corner cut off at 45 degrees, `cut`
// pixels along each edge.
struct FillCutCorner {
  Rect rect;
  std::int32_t cut = 0;
  Colour colour = Colour::ButtonFill;
  friend bool operator==(const FillCutCorner&, const FillCutCorner&) = default;
};

// UTF-8 text. A letter spacing above 0 with `centered` centres the visible glyphs, not
// the spacing after the last one.
struct Text {
  std::string text;
  Rect rect;
  FontRole font = FontRole::body;
  Colour colour = Colour::TextPrimary;
  TextFormat format = TextFormat::left;
  std::int32_t letter_spacing = 0;
  friend bool operator==(const Text&, const Text&) = default;
};

enum class Picture : std::uint8_t { logo, background };

// One of the embedded pictures, scaled to the rectangle (the background to the whole
// client area, the logo to a square).
struct DrawPicture {
  Picture picture = Picture::logo;
  Rect rect;
  friend bool operator==(const DrawPicture&, const DrawPicture&) = default;
};

using DrawOp = std::variant<FillRect, FillTranslucent, Line, FillCutCorner, Text, DrawPicture>;

struct Frame {
  std::vector<DrawOp> ops;
  // In the order they were added; the hit test prefers later entries.
  std::vector<HitRegion> regions;
};

}  // namespace setup
