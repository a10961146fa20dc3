/*
 * Appends one line of text per reported paint to the file named by an environment variable. The
 * path is stored before the observer is registered, because the observer reads it on each paint;
 * without a usable path no observer is registered.
 */
#include "paint_log_win.h"

#include <windows.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "ui/painter_win.h"

namespace setup {

namespace {

std::wstring paint_log_path;

std::uint64_t ticks(const FILETIME& time) {
  return (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

// Milliseconds since this process was created, on the system clock both times.
std::uint64_t ms_since_process_creation() {
  FILETIME created{}, exited{}, kernel{}, user{}, now{};
  ::GetProcessTimes(::GetCurrentProcess(), &created, &exited, &kernel, &user);
  ::GetSystemTimePreciseAsFileTime(&now);
  // FILETIME counts units of 100 ns, so 10,000 make a millisecond: a difference of 25,000,000
  // gives 2500.
  return (ticks(now) - ticks(created)) / 10'000;
}

void append_paint(const PaintReport& report) {
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(report.duration).count();
  char line[200];
  const int length =
      std::snprintf(line, sizeof line, "paint screen=%d confirm=%d stage=%d done=%llu dpi=%d us=%lld at_ms=%llu\n",
                    static_cast<int>(report.view.screen), report.view.confirm_visible ? 1 : 0,
                    static_cast<int>(report.view.stage), static_cast<unsigned long long>(report.view.done), report.dpi,
                    static_cast<long long>(us), static_cast<unsigned long long>(ms_since_process_creation()));
  // Append access puts each write at the end of the file, and opening it anew for each paint keeps
  // earlier lines if the process ends abruptly.
  const HANDLE file = ::CreateFileW(paint_log_path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  ::WriteFile(file, line, static_cast<DWORD>(length), &written, nullptr);
  ::CloseHandle(file);
}

}  // namespace

void log_paints_from_environment() {
  wchar_t path[MAX_PATH];
  const DWORD length = ::GetEnvironmentVariableW(L"SETUP_TEST_PAINT_LOG", path, MAX_PATH);
  // Zero means unset or empty; a path too long for the buffer returns the size it needs instead.
  if (length == 0 || length >= MAX_PATH) return;
  paint_log_path.assign(path, length);
  observe_paints(append_paint);
}

}  // namespace setup
