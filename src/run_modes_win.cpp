#include "run_modes_win.h"

#include <objbase.h>
#include <windows.h>

#include <filesystem>
#include <memory>

#include "development_extras.h"
#include "first_window_win.h"
#include "pipeline/system_run_win.h"
#include "shell/client_launch.h"
#include "shell/client_launch_win.h"
#include "startup/setup_state.h"
#include "ui/setup_window_win.h"
#include "uninstall_mode_win.h"
#include "window_run/window_run_win.h"

namespace setup {

void run_silent(const SetupOptions& options) {
  // Apartment-threaded like every thread of the setup; the shell link objects need it.
  ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);

  join_development_extras(RunMode::Silent);
  const Result<InstallOutcome> outcome = run_on_system(
      options, std::nullopt, [](SetupStage, std::uint64_t, std::uint64_t) {}, [] { return false; });
  // The outcome is only in the setup log: a silent run ends the same way either way, and
  // with "--force-run" a client is started all the same: the new one, or whatever
  // installed one can be found.
  switch (client_launch_at_end({RunMode::Silent, options, outcome.has_value(), false})) {
    case ClientLaunch::install_result:
      launch_client(outcome->layout.app_exe, options.custom_directories);
      break;
    case ClientLaunch::installed_client:
      launch_installed_client(options.custom_directories);
      break;
    case ClientLaunch::nothing:
      break;
  }
}

void run_windowed(const SetupOptions& options) {
  // A second start while the window is open, a double-click that seemed to do nothing at
  // first or an update started by the client, shows the open window and ends: nothing is
  // launched, since the open window's run decides what happens to the client.
  if (!claim_first_window()) return;
  // COM on the window's thread first, before any helper thread exists: the folder picker
  // and the window's own picture decoding need it, and entering the apartment may start the
  // windowing system on this thread (under Wine it does, behind COM's hidden window), work
  // that then has the processor to itself.
  ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  // Decoding the first frame's pictures takes longer than anything else the window needs
  // before its first paint, so it starts now, on helper threads, while the window is made.
  // It ends with this function, before the thread's picture caches go.
  const std::shared_ptr<PicturePrefetch> pictures =
      prefetch_first_frame_pictures(initial_view(std::filesystem::path(), options.updated));
  join_development_extras(RunMode::Windowed);
  run_window(options);
}

void run_uninstall(const std::vector<std::string>& args, const SetupOptions& options) {
  join_development_extras(RunMode::Uninstall);
  SystemFiles files;
  uninstall(args, options, files.get());
}

}  // namespace setup
