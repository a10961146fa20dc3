#pragma once

#include <windows.h>

#include <chrono>

#include "startup/setup_state.h"

namespace setup {

// Paints the whole client area from one copy of the shared state, in its language and at
// the window's DPI, and records the regions the window hit-tests.
void paint_window(HWND window, SetupState& state);

// What one finished paint drew and how long it took, from BeginPaint to the copy to the
// window.
struct PaintReport {
  SetupView view;
  int dpi = 96;
  std::chrono::steady_clock::duration duration{};
};
using PaintObserver = void (*)(const PaintReport& report);
// Called after every paint; the development twin logs paints for its tests and
// benchmarks, the product sets none.
void observe_paints(PaintObserver observer);

}  // namespace setup
