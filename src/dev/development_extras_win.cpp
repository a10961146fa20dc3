#include <windows.h>

#include <cstdint>
#include <memory>

#include "dev/kill_switch_win.h"
#include "dev/paint_log_win.h"
#include "development_extras.h"
#include "pipeline/system_run_win.h"

namespace setup {

// The development twin's extras, each asked for through the environment by the tests
// and benchmarks that need it.
void join_development_extras(RunMode mode) {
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
