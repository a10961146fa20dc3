#include "run_modes_win.h"

#include <objbase.h>
#include <windows.h>

#include "common/file_store_win.h"
#include "pipeline/pipeline.h"
#include "pipeline/pipeline_steps_win.h"
#include "pipeline/release_config.h"
#ifdef SETUP_TEST_HOOKS
#include "kill_switch_win.h"
#endif

namespace setup {

void run_silent(const SetupOptions& options) {
  // Apartment-threaded like every thread of the setup; the shell link objects need it.
  ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);

  auto config = build_release_config(options.feed, std::nullopt);
  if (config) {
    WinFileStore system_files;
    FileStore* files = &system_files;
#ifdef SETUP_TEST_HOOKS
    std::unique_ptr<FileStore> kill_switch;
    if (const std::uint64_t kill_at = kill_switch_from_environment(); kill_at > 0) {
      kill_switch = kill_switch_file_store(system_files, kill_at);
      files = kill_switch.get();
    }
#endif
    SystemPipelineSteps steps(*files);
    run_pipeline(
        *config, [](SetupStage, std::uint64_t, std::uint64_t) {}, [] { return false; }, steps);
  }
  // The outcome is only in the setup log: a silent run ends the same way either way.
  // Starting the client afterwards ("--force-run") arrives with the launch code.
}

// NOT BUILT YET: the window arrives with the user-interface work; until then window
// mode ends at once with exit code 0.
void run_windowed(const SetupOptions&) {}

// NOT BUILT YET: the uninstaller arrives with its own work; until then uninstall mode
// ends at once with exit code 0.
void run_uninstall(const SetupOptions&) {}

}  // namespace setup
