// Starts a program for the end-to-end tests so they learn its Windows process id, which
// Wine does not show from outside: start_probe <program> [arguments...] starts the program
// with those arguments in this folder, prints "pid={id}" and a line feed, waits for it and
// ends with its exit code (126 when it could not be started).
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/command_line_quote.h"
#include "common/utf.h"

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return 125;
  const auto text = [](const wchar_t* wide) {
    return setup::utf16_to_utf8_lossy(reinterpret_cast<const char16_t*>(wide));
  };
  std::vector<std::string> arguments;
  for (int i = 2; i < argc; ++i) arguments.push_back(text(argv[i]));
  const std::string line = setup::program_command_line(setup::path_from_text(text(argv[1])), arguments);
  const std::u16string wide = setup::utf8_to_utf16_lossy(line);
  std::wstring command_line(wide.begin(), wide.end());

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!::CreateProcessW(argv[1], command_line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process)) {
    return 126;
  }
  std::printf("pid=%lu\n", static_cast<unsigned long>(process.dwProcessId));
  std::fflush(stdout);
  ::CloseHandle(process.hThread);
  ::WaitForSingleObject(process.hProcess, INFINITE);
  DWORD exit_code = 0;
  ::GetExitCodeProcess(process.hProcess, &exit_code);
  ::CloseHandle(process.hProcess);
  return static_cast<int>(exit_code);
}
