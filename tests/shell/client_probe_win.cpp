// A stand-in for the client that the shell tests start from folders of their own.
//   with CLIENT_PROBE_REPORT set to a file: writes its working folder and then each
//     argument, one per line, as UTF-8, to that file and ends (the setup starts the client
//     with no arguments of the test's choosing, so the order comes through the environment)
//   hold <event name>: runs until the named event is set
#include <windows.h>

#include <cwchar>
#include <fstream>
#include <string>

namespace {

std::string utf8(const wchar_t* text) {
  const int bytes = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(bytes > 0 ? bytes - 1 : 0, '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), bytes, nullptr, nullptr);
  return out;
}

int report(const std::wstring& file, int argc, wchar_t** argv) {
  wchar_t folder[MAX_PATH];
  ::GetCurrentDirectoryW(MAX_PATH, folder);
  // Written under another name and renamed, so the test never reads half a report.
  const std::wstring partial = file + L".partial";
  {
    std::ofstream out(partial.c_str(), std::ios::binary);
    out << utf8(folder) << '\n';
    for (int i = 1; i < argc; ++i) out << utf8(argv[i]) << '\n';
  }
  return ::MoveFileW(partial.c_str(), file.c_str()) ? 0 : 4;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  wchar_t report_file[MAX_PATH];
  if (::GetEnvironmentVariableW(L"CLIENT_PROBE_REPORT", report_file, MAX_PATH) > 0) {
    return report(report_file, argc, argv);
  }
  if (argc == 3 && std::wcscmp(argv[1], L"hold") == 0) {
    HANDLE event = ::OpenEventW(SYNCHRONIZE, FALSE, argv[2]);
    if (!event) return 3;
    ::WaitForSingleObject(event, 60000);
    ::CloseHandle(event);
    return 0;
  }
  return 2;
}
