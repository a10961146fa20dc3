// A program that is not the setup but looks like its first window to a later start: it owns
// the session's first-window mutex and shows a window of the setup's class, which never
// answers the setup's question. "quiet" pumps messages and leaves the question to
// DefWindowProc; "hung" stops pumping once the window is shown, as a hung setup would.
// Prints "holding" once the window is up and ends after the given number of seconds.
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

LRESULT CALLBACK quiet_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  return ::DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const std::wstring mode = argc > 1 ? argv[1] : L"quiet";
  const DWORD seconds = argc > 2 ? static_cast<DWORD>(::_wtoi(argv[2])) : 60;
  const HANDLE first = ::CreateMutexW(nullptr, TRUE, L"Local\\OrvaneKellSetup-window");
  if (!first || ::GetLastError() == ERROR_ALREADY_EXISTS) {
    std::puts("taken");
    return 1;
  }
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof(window_class);
  window_class.lpfnWndProc = quiet_procedure;
  window_class.hInstance = ::GetModuleHandleW(nullptr);
  window_class.lpszClassName = L"OrvaneKellSetupWindow";
  ::RegisterClassExW(&window_class);
  const HWND window = ::CreateWindowExW(0, window_class.lpszClassName, L"stand-in", WS_POPUP, 10, 10, 200, 100, nullptr,
                                        nullptr, window_class.hInstance, nullptr);
  ::ShowWindow(window, SW_SHOW);
  MSG message{};
  while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageW(&message);
  std::puts("holding");
  std::fflush(stdout);

  const ULONGLONG end = ::GetTickCount64() + seconds * 1000ull;
  if (mode == L"hung") {
    ::Sleep(seconds * 1000);
    return 0;
  }
  while (::GetTickCount64() < end) {
    ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
    while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageW(&message);
  }
  return 0;
}
