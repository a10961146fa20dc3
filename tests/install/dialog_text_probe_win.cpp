// Reads a dialog of another process for the end-to-end tests, whose screen they cannot
// read: dialog_text_probe <caption> prints the text of each child window of the first
// top-level dialog with that caption, one per line in UTF-8, and ends with 0; 1 when no
// such dialog exists.
#include <windows.h>

#include <cstdio>
#include <string>

#include "common/utf.h"

namespace {

BOOL CALLBACK print_child(HWND child, LPARAM) {
  // WM_GETTEXT crosses process boundaries; GetWindowTextW would not ask the control.
  wchar_t text[4096] = {};
  ::SendMessageW(child, WM_GETTEXT, 4096, reinterpret_cast<LPARAM>(text));
  std::printf("%s\n", setup::utf16_to_utf8_lossy(reinterpret_cast<const char16_t*>(text)).c_str());
  return TRUE;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) return 2;
  // The class of dialogs, message boxes included.
  const HWND dialog = ::FindWindowW(L"#32770", argv[1]);
  if (!dialog) return 1;
  ::EnumChildWindows(dialog, print_child, 0);
  std::fflush(stdout);
  return 0;
}
