// Stands in for the earlier client generation's uninstaller: writes the arguments it was
// given and the folder it runs in to the file named by LEGACY_PROBE_RECORD, one per line,
// and with LEGACY_PROBE_HANG set never ends, like an uninstaller stuck on a dialog.
#include <windows.h>

#include <fstream>
#include <string>

#include "common/utf.h"

namespace {

std::string environment(const wchar_t* name) {
  wchar_t value[32768];
  const DWORD length = ::GetEnvironmentVariableW(name, value, 32768);
  if (length == 0 || length >= 32768) return {};
  return setup::utf16_to_utf8_lossy(std::u16string_view(reinterpret_cast<const char16_t*>(value), length));
}

std::string utf8(const wchar_t* text) { return setup::utf16_to_utf8_lossy(reinterpret_cast<const char16_t*>(text)); }

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const std::string record = environment(L"LEGACY_PROBE_RECORD");
  if (record.empty()) return 3;
  wchar_t folder[32768];
  const DWORD length = ::GetCurrentDirectoryW(32768, folder);
  {
    std::ofstream out(setup::path_from_text(record), std::ios::binary | std::ios::trunc);
    out << "cwd=" << (length > 0 && length < 32768 ? utf8(folder) : std::string()) << "\n";
    for (int i = 1; i < argc; ++i) out << "arg=" << utf8(argv[i]) << "\n";
  }
  if (!environment(L"LEGACY_PROBE_HANG").empty()) ::Sleep(INFINITE);
  return 0;
}
