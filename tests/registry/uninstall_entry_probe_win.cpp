// Writes or deletes the real uninstall entry, so that a test can inspect it with Wine's
// own reg.exe:
//   uninstall_entry_probe write <root> <version>
//   uninstall_entry_probe delete
#include <windows.h>

#include <cstdio>
#include <string>

#include "common/win_text_win.h"
#include "registry/uninstall_entry_win.h"

int wmain(int argc, wchar_t** argv) {
  using namespace setup;
  const std::wstring command = argc > 1 ? argv[1] : L"";
  Result<void> result;
  if (command == L"write" && argc == 4) {
    result = write_uninstall_entry(layout_for_root(std::filesystem::path(argv[2])), from_wide(argv[3]));
  } else if (command == L"delete" && argc == 2) {
    result = delete_uninstall_entry();
  } else {
    std::fputs("usage: uninstall_entry_probe write <root> <version> | delete\n", stderr);
    return 2;
  }
  if (!result) {
    std::fprintf(stderr, "%s\n", result.error().text().c_str());
    return 1;
  }
  return 0;
}
