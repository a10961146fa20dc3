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
// How long a found window has to answer that it is the setup's: its thread answers at once
// unless it is hung.
constexpr UINT kAnswerMs = 2'000;

// Whether the window answers the setup's question as only the setup's window does, in time.
bool answers_as_setup(HWND window) {
  const UINT question = setup_window_question();
  if (question == 0) return false;
  DWORD_PTR answer = 0;
  if (!::SendMessageTimeoutW(window, question, 0, 0, SMTO_ABORTIFHUNG | SMTO_BLOCK, kAnswerMs, &answer)) return false;
  return static_cast<LRESULT>(answer) == kSetupWindowAnswer;
}

// What a later start finds of the first setup's window.
struct FoundWindow {
  // A shown window of the setup's class that answered as the setup's.
  HWND setup = nullptr;
  // Whether any window of the class was shown; one in the middle of being created is found
  // before it is shown, and is waited for.
  bool shown = false;
};

FoundWindow find_setup_window() {
  FoundWindow found;
  for (HWND window = ::FindWindowExW(nullptr, nullptr, kWindowClassName, nullptr); window;
       window = ::FindWindowExW(nullptr, window, kWindowClassName, nullptr)) {
    if (!::IsWindowVisible(window)) continue;
    found.shown = true;
    if (answers_as_setup(window)) {
      found.setup = window;
      break;
    }
  }
  return found;
}

// Windows lets a process take the foreground only when the foreground is its own; the
// process the user just started has it, and hands it to the window's process as well, so that
// either call below may succeed.
void bring_forward(HWND window) {
  DWORD owner = 0;
  ::GetWindowThreadProcessId(window, &owner);
  ::AllowSetForegroundWindow(owner);
  // Asynchronous: a window that stops answering after it answered must not hold this start.
  if (::IsIconic(window)) ::ShowWindowAsync(window, SW_RESTORE);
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
    const FoundWindow found = find_setup_window();
    if (found.setup) {
      bring_forward(found.setup);
      return false;
    }
    // Only another program's window of the class, or a hung setup's: this start opens its own.
    if (found.shown) return true;
    if (::GetTickCount64() > deadline) return true;
    ::Sleep(kLookEveryMs);
  }
}

}  // namespace setup
