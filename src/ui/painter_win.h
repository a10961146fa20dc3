#pragma once

#include <windows.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>

#include "startup/setup_state.h"
#include "ui/draw_list.h"
#include "ui/screen_layout.h"

namespace setup {

// What one paint drew, and from what: the window's accessible elements are read from it.
struct PaintedFrame {
  Frame frame;
  LayoutInput input;
};

// Paints the whole client area from one copy of the shared state, in its language and at
// the window's DPI, and records the regions the window hit-tests. Nothing when the state
// could not be read and nothing was drawn.
std::optional<PaintedFrame> paint_window(HWND window, SetupState& state);

// Where one paint's time went, in the order the paint spends it.
enum class PaintPhase : std::uint8_t {
  buffer,       // off-screen device context and bitmap
  fonts,        // the eight fonts
  layout,       // the frame as data, text measuring included
  background,   // the background picture (decoded and darkened on the first paint at a size)
  logo,         // the logos (decoded on the first paint at a size)
  fills,        // solid rectangles, lines and cut-corner buttons
  translucent,  // blended fills
  text,         // DrawTextW
  copy,         // the copy to the window and the clean-up
};
inline constexpr int kPaintPhaseCount = 9;

// What one finished paint drew and how long it took, from BeginPaint to the copy to the
// window, and where that time went.
struct PaintReport {
  SetupView view;
  int dpi = 96;
  std::chrono::steady_clock::duration duration{};
  std::array<std::chrono::steady_clock::duration, kPaintPhaseCount> phases{};
};
using PaintObserver = void (*)(const PaintReport& report);
// Called after every paint; the development twin logs paints for its tests and
// benchmarks, the product sets none.
void observe_paints(PaintObserver observer);

}  // namespace setup
