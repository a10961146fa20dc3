#include "first_window_win.h"

#include <windows.h>

#include "ui/setup_window_win.h"

namespace setup {
namespace {

// Owned by the main thread of the first windowed setup until its process ends.
constexpr wchar_t kFirstWindowName[] = L"Local\\OrvaneKellSetup-window";
// How long a later start looks for the first one's window: its creation takes a few hundred
// milliseconds on a loaded machine.
constexpr ULONGLONG kWindowAppearsMs = 10'000;
constexpr DWORD kLookEveryMs = 50;

// A window in the middle of being created is found before it is shown: that one is waited for.
HWND shown_setup_window() {
  const HWND window = ::FindWindowW(kWindowClassName, nullptr);
  return window && ::IsWindowVisible(window) ? window : nullptr;
}

// Windows lets a process take the foreground only when the foreground is its own; the
// process the user just started has it, and hands it to the window's process as well, so that
// either call below may succeed.
void bring_forward(HWND window) {
  DWORD owner = 0;
  ::GetWindowThreadProcessId(window, &owner);
  ::AllowSetForegroundWindow(owner);
  if (::IsIconic(window)) ::ShowWindow(window, SW_RESTORE);
  ::SetForegroundWindow(window);
}

}  // namespace

bool claim_first_window() {
  // Asking for ownership at creation makes the first creator the owner at once, so two starts
  // at the same moment cannot both count as the first. The handle stays open with the process.
  const HANDLE first = ::CreateMutexW(nullptr, TRUE, kFirstWindowName);
  if (!first) return true;
  if (::GetLastError() != ERROR_ALREADY_EXISTS) return true;

  const ULONGLONG deadline = ::GetTickCount64() + kWindowAppearsMs;
  while (true) {
    // The first setup ended (or its window thread did): this start is the first now.
    const DWORD waited = ::WaitForSingleObject(first, 0);
    if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) return true;
    if (const HWND window = shown_setup_window()) {
      bring_forward(window);
      return false;
    }
    if (::GetTickCount64() > deadline) return true;
    ::Sleep(kLookEveryMs);
  }
}

}  // namespace setup
