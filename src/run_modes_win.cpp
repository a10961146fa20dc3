#include "run_modes_win.h"

#include <objbase.h>
#include <windows.h>

#include "common/custom_directories.h"
#include "common/file_store_win.h"
#include "pipeline/pipeline.h"
#include "pipeline/pipeline_steps_win.h"
#include "pipeline/release_config.h"
#include "shell/client_launch.h"
#include "shell/client_launch_win.h"
#include "uninstall_win.h"
#ifdef SETUP_TEST_HOOKS
#include "kill_switch_win.h"
#endif

namespace setup {

void run_silent(const SetupOptions& options) {
  // Apartment-threaded like every thread of the setup; the shell link objects need it.
  ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);

  Result<InstallOutcome> outcome = fail(SetupErrorKind::cancelled);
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
    outcome = run_pipeline(
        *config, [](SetupStage, std::uint64_t, std::uint64_t) {}, [] { return false; }, steps);
  } else {
    outcome = std::unexpected(config.error());
  }
  // The outcome is only in the setup log: a silent run ends the same way either way, and
  // with "--force-run" a client is started all the same: the new one, or whatever
  // installed one can be found.
  switch (client_launch_at_end({RunMode::Silent, options, outcome.has_value(), false})) {
    case ClientLaunch::install_result:
      launch_client(outcome->layout.app_exe, CustomDirectories::get());
      break;
    case ClientLaunch::installed_client:
      launch_installed_client();
      break;
    case ClientLaunch::nothing:
      break;
  }
}

// NOT BUILT YET: the window arrives with the user-interface work; until then window
// mode ends at once with exit code 0.
void run_windowed(const SetupOptions&) {}

void run_uninstall(const std::vector<std::string>& args, const SetupOptions& options) { uninstall(args, options); }

}  // namespace setup
