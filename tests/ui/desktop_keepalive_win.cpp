// Keeps Wine's desktop process alive while the tests run. Wine ends that process a few
// seconds after the last program that used it, and starting it again costs seconds on
// every run. A message-only window is enough to count as a user: nothing is shown, and
// unlike a named virtual desktop it leaves the screen size that programs see alone.
#include <windows.h>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  if (!::CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr)) return 1;
  MSG message{};
  while (::GetMessageW(&message, nullptr, 0, 0) > 0) ::DispatchMessageW(&message);
  return 0;
}
