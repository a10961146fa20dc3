// Entry of OrvaneKellSetup.exe: the DLL search restricted to System32 and the crash log
// first, then the command line, then one run mode.

#include <windows.h>

#include <string>

#include "common/custom_directories.h"
#include "common/environment_win.h"
#include "common/panic.h"
#include "common/win_text_win.h"
#include "development_extras.h"
#include "run_modes_win.h"
#include "startup/command_line.h"
#include "startup/options.h"
#include "startup/setup_logs_win.h"

namespace {

std::u16string module_path() {
  std::wstring path(MAX_PATH, L'\0');
  while (true) {
    const DWORD length = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length < path.size()) return std::u16string(path.begin(), path.begin() + length);
    path.resize(path.size() * 2);
  }
}

std::u16string command_line() {
  const wchar_t* line = ::GetCommandLineW();
  return line != nullptr ? std::u16string(reinterpret_cast<const char16_t*>(line)) : std::u16string();
}

// The setup runs from Downloads, and its uninstaller from a copy in the temporary folder:
// folders where a web page or another user may leave a DLL. From here on every DLL loaded
// by name, by the program or by the system libraries it uses, comes from System32 only,
// never from the program's folder, the current folder or PATH. The program imports only
// Known DLLs, which Windows takes from System32 anyway; the others are delay-loaded and
// first called after this.
void restrict_dll_search() {
  // The development twin can be made to see the call fail, to test how the process ends.
  const DWORD search = setup::development_dll_search_fails() ? 0 : LOAD_LIBRARY_SEARCH_SYSTEM32;
  if (::SetDefaultDllDirectories(search)) return;
  // Nothing may run that could load a DLL with the usual search (a message box loads
  // several): the crash log is written with kernel32 calls alone, and the process ends.
  const std::string message =
      "the DLL search could not be restricted to System32 (error " + std::to_string(::GetLastError()) + ")";
  setup::install_crash_handler();
  setup::panic(message);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  restrict_dll_search();
  setup::install_crash_handler();

  const std::vector<std::string> args = setup::split_command_line(command_line(), module_path());
  auto parsed = setup::parse_options(args, setup::read_system_folder_roots());
  if (!parsed) setup::fail_arguments(parsed.error());
  const setup::SetupOptions& options = *parsed;
  switch (setup::choose_run_mode(options)) {
    case setup::RunMode::Uninstall:
      setup::run_uninstall(args, options);
      break;
    case setup::RunMode::Silent:
      setup::run_silent(options);
      break;
    case setup::RunMode::Windowed:
      setup::run_windowed(options);
      break;
  }
  // A worker thread still running ends with the process; it is never joined.
  return 0;
}
