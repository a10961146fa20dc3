// Stands in for a library a stranger leaves next to the setup, in its working folder or in
// the temporary folder (tests/e2e/test_planted_dlls.py copies it under many names). A
// process that loads it appends its program path and a line feed to "{library file
// name}.ran" in the folder PLANTED_DLL_MARKERS names (a Windows path).
// It imports kernel32 alone and exports nothing: a real attack would forward the exports,
// Wine lets the missing ones through as stubs, and the marker is written either way.
#include <windows.h>

namespace {

constexpr DWORD kPathCapacity = 1024;

// Outside the stack, which has no probe without the runtime; the loader calls DllMain for
// one library at a time.
wchar_t library[kPathCapacity];
wchar_t marker[3 * kPathCapacity];
wchar_t program[kPathCapacity];
char line[3 * kPathCapacity + 1];

// The file name part of a path.
const wchar_t* file_name(const wchar_t* path) {
  const wchar_t* name = path;
  for (const wchar_t* c = path; *c != L'\0'; ++c) {
    if (*c == L'\\' || *c == L'/') name = c + 1;
  }
  return name;
}

void record_load(HMODULE self) {
  const DWORD library_length = ::GetModuleFileNameW(self, library, kPathCapacity);
  const DWORD folder_length = ::GetEnvironmentVariableW(L"PLANTED_DLL_MARKERS", marker, kPathCapacity);
  if (library_length == 0 || library_length >= kPathCapacity || folder_length == 0 || folder_length >= kPathCapacity) {
    return;
  }
  ::lstrcatW(marker, L"\\");
  ::lstrcatW(marker, file_name(library));
  ::lstrcatW(marker, L".ran");

  const DWORD program_length = ::GetModuleFileNameW(nullptr, program, kPathCapacity);
  int length = ::WideCharToMultiByte(CP_UTF8, 0, program, static_cast<int>(program_length), line, sizeof line - 1,
                                     nullptr, nullptr);
  line[length++] = '\n';

  const HANDLE file = ::CreateFileW(marker, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  ::WriteFile(file, line, static_cast<DWORD>(length), &written, nullptr);
  ::CloseHandle(file);
}

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) record_load(self);
  return TRUE;
}
