#pragma once

#include <windows.h>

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

// The steps of a paint, in the order the paint takes them.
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

// Hears of each step of a paint as it ends: the development twin times them for its
// paint log (src/dev). The product sets none, and its paints only look for one.
class PaintWatcher {
 public:
  virtual ~PaintWatcher() = default;
  // Before BeginPaint.
  virtual void paint_started() = 0;
  // Each step of the paint except the draw operations, as it ends.
  virtual void phase_ended(PaintPhase phase) = 0;
  // Each draw operation of the frame, once drawn.
  virtual void drawn(const DrawOp& op) = 0;
  // After the copy to the window: what the paint showed, at what DPI.
  virtual void paint_ended(const SetupView& view, int dpi) = 0;
};
// The watcher of every later paint, or none.
void watch_paints(PaintWatcher* watcher);

}  // namespace setup
