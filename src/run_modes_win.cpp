#include "run_modes_win.h"

#include <objbase.h>
#include <windows.h>

#include "pipeline/pipeline.h"
#include "pipeline/pipeline_steps_win.h"
#include "pipeline/release_config.h"

namespace setup {

void run_silent(const SetupOptions& options) {
  // Apartment-threaded like every thread of the setup; the shell link objects need it.
  ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);

  auto config = build_release_config(options.feed, std::nullopt);
  if (config) {
    SystemPipelineSteps steps;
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
