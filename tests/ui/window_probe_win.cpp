// Finds the setup window by its class and prints what the end-to-end tests check:
// "window {left} {top} {width} {height} client {width} {height} dpi {dpi} title {UTF-8}",
// or "none" (exit code 1) when no such window exists. Under Wine, GetDpiForWindow on
// another process's window gives 96 whatever LogPixels says (seen at 144), so the tests take
// the window's own DPI from the setup's paint log instead.
#include <windows.h>

#include <cstdio>
#include <string>

int wmain() {
  // The window is per-monitor aware; so must be whoever reads its rectangle.
  ::SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
  const HWND window = ::FindWindowW(L"OrvaneKellSetupWindow", nullptr);
  if (!window) {
    std::puts("none");
    return 1;
  }
  RECT frame{}, client{};
  ::GetWindowRect(window, &frame);
  ::GetClientRect(window, &client);
  wchar_t title[256] = {};
  ::GetWindowTextW(window, title, 256);
  char utf8[1024] = {};
  ::WideCharToMultiByte(CP_UTF8, 0, title, -1, utf8, sizeof utf8, nullptr, nullptr);
  std::printf("window %ld %ld %ld %ld client %ld %ld dpi %u title %s\n", frame.left, frame.top,
              frame.right - frame.left, frame.bottom - frame.top, client.right, client.bottom,
              ::GetDpiForWindow(window), utf8);
  return 0;
}
