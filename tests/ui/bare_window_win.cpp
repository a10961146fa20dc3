// The window benchmark's yardstick: the least a Win32 program does to show a window of
// the setup window's size, centred, painted with one solid rectangle. Started the same way
// as the setup, it tells how much of the time to the first frame is Wine's and Windows'
// own. With SETUP_TEST_PAINT_LOG naming a file it appends the same "at_ms=", "unix_ms=" and
// "cpu_ms=" figures the setup's development build logs, after its first paint, and then
// closes itself.
#include <windows.h>

#include <cstdint>
#include <cstdio>

namespace {

wchar_t log_path[MAX_PATH];
bool logged = false;

std::uint64_t ticks(const FILETIME& time) {
  return (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

void log_first_paint(int dpi) {
  FILETIME created{}, exited{}, kernel{}, user{}, now{};
  ::GetProcessTimes(::GetCurrentProcess(), &created, &exited, &kernel, &user);
  ::GetSystemTimePreciseAsFileTime(&now);
  constexpr std::uint64_t kUnixEpochTicks = 116'444'736'000'000'000ULL;
  char line[160];
  const int length = std::snprintf(line, sizeof line, "paint dpi=%d at_ms=%llu unix_ms=%llu cpu_ms=%llu\n", dpi,
                                   static_cast<unsigned long long>((ticks(now) - ticks(created)) / 10'000),
                                   static_cast<unsigned long long>((ticks(now) - kUnixEpochTicks) / 10'000),
                                   static_cast<unsigned long long>((ticks(kernel) + ticks(user)) / 10'000));
  const HANDLE file = ::CreateFileW(log_path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  ::WriteFile(file, line, static_cast<DWORD>(length), &written, nullptr);
  ::CloseHandle(file);
}

LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_PAINT: {
      PAINTSTRUCT paint{};
      const HDC dc = ::BeginPaint(window, &paint);
      RECT client{};
      ::GetClientRect(window, &client);
      const HBRUSH brush = ::CreateSolidBrush(RGB(0x07, 0x0B, 0x14));
      ::FillRect(dc, &client, brush);
      ::DeleteObject(brush);
      ::EndPaint(window, &paint);
      if (!logged && log_path[0] != 0) {
        logged = true;
        log_first_paint(static_cast<int>(::GetDpiForWindow(window)));
        ::PostMessageW(window, WM_CLOSE, 0, 0);
      }
      return 0;
    }
    case WM_DESTROY:
      ::PostQuitMessage(0);
      return 0;
    default:
      return ::DefWindowProcW(window, message, wparam, lparam);
  }
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
  ::SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
  const DWORD length = ::GetEnvironmentVariableW(L"SETUP_TEST_PAINT_LOG", log_path, MAX_PATH);
  if (length >= MAX_PATH) log_path[0] = 0;

  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof(window_class);
  window_class.lpfnWndProc = window_procedure;
  window_class.hInstance = instance;
  window_class.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
  window_class.lpszClassName = L"BareWindow";
  ::RegisterClassExW(&window_class);
  const HWND window = ::CreateWindowExW(0, L"BareWindow", L"Bare window", WS_POPUP | WS_SYSMENU, 0, 0, 720, 420,
                                        nullptr, nullptr, instance, nullptr);
  if (!window) return 1;
  const int dpi = static_cast<int>(::GetDpiForWindow(window));
  const int width = 720 * dpi / 96;
  const int height = 420 * dpi / 96;
  ::SetWindowPos(window, nullptr, (::GetSystemMetrics(SM_CXSCREEN) - width) / 2,
                 (::GetSystemMetrics(SM_CYSCREEN) - height) / 2, width, height, SWP_NOZORDER);
  ::ShowWindow(window, SW_SHOW);
  MSG message{};
  while (::GetMessageW(&message, nullptr, 0, 0) > 0) ::DispatchMessageW(&message);
  return 0;
}
