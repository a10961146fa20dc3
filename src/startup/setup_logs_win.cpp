/*
 * Writes small diagnostic files and routes fatal endings into them. The argument-error log and the
 * crash log are replaced whole in the temporary folder, while the setup log grows at a path the
 * caller gives. The terminate, unhandled-exception and abort handlers first write the crash log
 * and then end the process with the panic exit code. They take effect only once
 * install_crash_handler has run.
 */
#include "startup/setup_logs_win.h"

#include <windows.h>

#include <csignal>
#include <cstdlib>
#include <exception>
#include <string>

#include "common/panic.h"
#include "common/product.h"
#include "common/scoped_resource_win.h"
#include "common/utf.h"
#include "common/win_text_win.h"
#include "startup/setup_logs.h"

namespace setup {
namespace {

constexpr int kArgumentsExitCode = 2;

using GetTempPath2WFn = DWORD(WINAPI*)(DWORD, LPWSTR);

// Creates or truncates the named file in the temporary folder and writes `bytes` as its
// whole content; errors ignored. Without a temporary folder nothing is written: the
// current folder may be anything, including a folder of somebody else's.
void write_temporary_file(std::string_view name, std::string_view bytes) {
  const std::filesystem::path folder = temporary_folder();
  if (folder.empty()) return;
  const std::filesystem::path path = folder / path_from_text(name);
  ScopedHandle file(::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return;
  DWORD written = 0;
  ::WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

void on_terminate() {
  std::string message = "terminate called";
  // Rethrowing is the way to reach the type and text of the exception in flight; without one the
  // default message stays.
  if (const std::exception_ptr current = std::current_exception()) {
    try {
      std::rethrow_exception(current);
    } catch (const std::exception& e) {
      message = std::string("uncaught exception: ") + e.what();
    } catch (...) {
      message = "uncaught exception";
    }
  }
  write_crash_log(std::source_location::current(), message);
  // _Exit skips static destructors and raises no SIGABRT, so on_abort_signal does not replace the
  // log just written.
  std::_Exit(kPanicExitCode);
}

LONG WINAPI on_unhandled_exception(EXCEPTION_POINTERS* info) {
  // snprintf cuts text that is too long and still ends it with a zero, which the string_view below
  // needs to find its length. An access violation reads "unhandled exception 0xC0000005 at" and
  // the address.
  char message[96] = "unhandled exception";
  if (info != nullptr && info->ExceptionRecord != nullptr) {
    std::snprintf(message, sizeof message, "unhandled exception 0x%08lX at %p",
                  static_cast<unsigned long>(info->ExceptionRecord->ExceptionCode),
                  info->ExceptionRecord->ExceptionAddress);
  }
  write_crash_log(std::source_location::current(), std::string_view(message));
  ::TerminateProcess(::GetCurrentProcess(), kPanicExitCode);
  return EXCEPTION_EXECUTE_HANDLER;
}

void on_abort_signal(int) {
  write_crash_log(std::source_location::current(), "aborted");
  std::_Exit(kPanicExitCode);
}

}  // namespace

std::filesystem::path temporary_folder() {
  // Windows 11 and recent Windows 10 updates have GetTempPath2W; older systems (and Wine)
  // only the classic call.
  wchar_t buffer[MAX_PATH + 2] = {};
  DWORD length = 0;
  const HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
  const auto get_temp_path2 =
      kernel ? reinterpret_cast<GetTempPath2WFn>(reinterpret_cast<void*>(::GetProcAddress(kernel, "GetTempPath2W")))
             : nullptr;
  if (get_temp_path2 != nullptr) length = get_temp_path2(MAX_PATH + 1, buffer);
  // On success the length leaves out the closing zero; for a buffer that is too small it is the
  // size needed. A value above MAX_PATH + 1 is therefore a failure, just like 0.
  if (length == 0 || length > MAX_PATH + 1) length = ::GetTempPathW(MAX_PATH + 1, buffer);
  if (length == 0 || length > MAX_PATH + 1) return {};
  return std::filesystem::path(std::wstring(buffer, length));
}

void append_setup_log(const std::filesystem::path& log_file, std::string_view text) {
  // Append access without general write access puts the line at the current end of the file, so no
  // seek is needed and earlier lines stay.
  ScopedHandle file(::CreateFileW(log_file.c_str(), FILE_APPEND_DATA,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return;
  const std::string line = setup_log_line(seconds_since_epoch(std::chrono::system_clock::now()), text);
  DWORD written = 0;
  ::WriteFile(file.get(), line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
}

void fail_arguments(const SetupError& error) {
  write_temporary_file(kArgumentsLogName, error_code_text(error.kind()));
  std::exit(kArgumentsExitCode);
}

void write_crash_log(const std::source_location& location, std::optional<std::string_view> message) {
  write_temporary_file(kCrashLogName,
                       crash_log_text(location.file_name(), location.line(), location.column(), message));
}

void install_crash_handler() {
  set_panic_handler(&write_crash_log);
  std::set_terminate(&on_terminate);
  ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  ::SetUnhandledExceptionFilter(&on_unhandled_exception);
  // abort() raises SIGABRT without passing through the terminate handler, so it needs its own
  // route to the log.
  std::signal(SIGABRT, &on_abort_signal);
}

}  // namespace setup
