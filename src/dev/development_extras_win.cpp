#include <windows.h>

#include <cstdint>
#include <cwchar>
#include <memory>

#include "dev/kill_switch_win.h"
#include "dev/paint_log_win.h"
#include "development_extras.h"
#include "install/root_lock_win.h"
#include "pipeline/system_run_win.h"

namespace setup {
namespace {

// SETUP_TEST_ROOT_LOCK_WAIT_MS: how long this process waits for a held install root, so
// that a test sees a run give up in seconds rather than after the build setting's half hour.
void shorten_root_lock_wait_from_environment() {
  wchar_t text[16]{};
  const DWORD length = ::GetEnvironmentVariableW(L"SETUP_TEST_ROOT_LOCK_WAIT_MS", text, 16);
  if (length == 0 || length >= 16) return;
  const long long ms = std::wcstoll(text, nullptr, 10);
  if (ms > 0) shorten_root_lock_wait_limit(std::chrono::milliseconds(ms));
}

}  // namespace

// The development twin's extras, each asked for through the environment by the tests
// and benchmarks that need it.
void join_development_extras(RunMode mode) {
  shorten_root_lock_wait_from_environment();
  switch (mode) {
    case RunMode::Silent:
    case RunMode::Uninstall:
      if (const std::uint64_t kill_at = kill_switch_from_environment(); kill_at > 0) {
        wrap_system_files([kill_at](FileStore& system_files) { return kill_switch_file_store(system_files, kill_at); });
      }
      break;
    case RunMode::Windowed:
      log_paints_from_environment();
      break;
  }
}

bool development_dll_search_fails() {
  return ::GetEnvironmentVariableW(L"SETUP_TEST_DLL_SEARCH_FAILS", nullptr, 0) != 0;
}

}  // namespace setup
