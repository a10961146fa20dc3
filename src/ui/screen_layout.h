#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/setup_types.h"
#include "startup/setup_state.h"
#include "text/locale_table.h"
#include "ui/draw_list.h"

// The screens of the setup window as data: from a copy of the shared state, the window's
// size and DPI, this decides every rectangle, colour and text of one paint and the
// clickable regions it leaves behind. Nothing here draws or touches the shared state.
namespace setup {

struct LayoutInput {
  SetupView view;
  int dpi = 96;
  // Client size in pixels.
  std::int32_t width = 0;
  std::int32_t height = 0;
  RegionId hovered = RegionId::None;
  RegionId pressed = RegionId::None;
  bool language_is_english = true;
  // Monotonic milliseconds since the shared state was created (drives the moving bar).
  std::uint64_t ms_since_created = 0;
  // Monotonic milliseconds since the done screen was first shown, once it was.
  std::optional<std::uint64_t> ms_since_done;
};

// A text of the current language, placeholders filled in.
using TextLookup = std::function<std::string(std::string_view key, std::span<const TextArg> args)>;
// Width in pixels of a one-line text in a font role at the frame's DPI.
using MeasureText = std::function<std::int32_t(std::string_view text, FontRole font)>;

Frame layout_frame(const LayoutInput& input, const TextLookup& text, const MeasureText& measure);

// The pictures a frame of `input` draws, in paint order, found without its texts: what its
// paint needs decoded.
std::vector<DrawPicture> frame_pictures(const LayoutInput& input);

// A length in 96-DPI units in pixels: value × dpi / 96 truncated toward zero, negative
// values too, so a subtracted length is scaled on its own.
std::int32_t scale(std::int32_t value, int dpi);

// The part of the current stage that is done, when it can be known: the whole of the
// finished stage, and done of total while downloading or extracting. Without it the
// progress screen shows the moving bar.
std::optional<float> known_fraction(const SetupView& view);

}  // namespace setup
