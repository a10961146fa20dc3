// Entry of OrvaneKellSetup.exe: crash log first, then the command line, then one run mode.

#include <windows.h>

#include <string>

#include "common/custom_directories.h"
#include "common/environment_win.h"
#include "common/win_text_win.h"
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

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  setup::install_crash_handler();

  const std::vector<std::string> args = setup::split_command_line(command_line(), module_path());
  auto parsed = setup::parse_options(args, setup::read_system_folder_roots());
  if (!parsed) setup::fail_arguments(parsed.error());
  setup::CustomDirectories::set(std::move(parsed->custom_directories));

  const setup::SetupOptions& options = parsed->options;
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
