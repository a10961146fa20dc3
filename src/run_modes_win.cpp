#include "run_modes_win.h"

#include <objbase.h>
#include <windows.h>

#include <chrono>
#include <memory>

#include "common/custom_directories.h"
#include "development_extras.h"
#include "first_window_win.h"
#include "install/install_root_win.h"
#include "pipeline/system_run_win.h"
#include "pipeline/worker_win.h"
#include "registry/uninstall_entry_win.h"
#include "shell/client_launch.h"
#include "shell/client_launch_win.h"
#include "startup/setup_state.h"
#include "ui/setup_window_win.h"
#include "ui/text/locale_table.h"
#include "ui/text/ui_language_win.h"
#include "uninstall_win.h"

namespace setup {

void run_silent(const SetupOptions& options) {
  // Apartment-threaded like every thread of the setup; the shell link objects need it.
  ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);

  join_development_extras(RunMode::Silent);
  const Result<InstallOutcome> outcome = run_on_system(
      options.feed, std::nullopt, [](SetupStage, std::uint64_t, std::uint64_t) {}, [] { return false; });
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

void run_windowed(const SetupOptions& options) {
  // A second start while the window is open, a double-click that seemed to do nothing at
  // first or an update started by the client, shows the open window and ends: nothing is
  // launched, since the open window's run decides what happens to the client.
  if (!claim_first_window()) return;
  // The folder picker and the picture decoding need COM on the window's thread.
  ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  join_development_extras(RunMode::Windowed);
  // The first frame's pictures are decoded on a helper thread while the state and the
  // window are built; it ends with this function, before the thread's caches go.
  const std::shared_ptr<PicturePrefetch> pictures =
      prefetch_first_frame_pictures(initial_view(std::filesystem::path(), options.updated));

  const std::filesystem::path location = proposed_install_root([] { return registered_install_location(); });
  const UiLanguage language = detect_ui_language();
  const std::optional<std::string> feed = options.feed;
  WorkerEntry entry = [feed](std::shared_ptr<SetupState> state, std::optional<std::filesystem::path> chosen_root) {
    worker_main(feed, std::move(state), chosen_root);
  };
  auto state = std::make_shared<SetupState>(std::chrono::steady_clock::now(), std::move(entry),
                                            initial_view(location, options.updated), language == UiLanguage::English,
                                            LocaleTable::load(language));

  if (create_setup_window(state)) {
    MSG message{};
    while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
      ::TranslateMessage(&message);
      ::DispatchMessageW(&message);
    }
  }

  const auto view = snapshot(*state);
  const bool finished = view && view->screen == SetupScreen::Done;
  state.reset();
  // The done screen has started the new client itself; an update that failed, was
  // stopped or was closed early leaves the person with the client that was there before.
  if (client_launch_at_end({RunMode::Windowed, options, finished, finished}) == ClientLaunch::installed_client) {
    launch_installed_client();
  }
}

void run_uninstall(const std::vector<std::string>& args, const SetupOptions& options) {
  join_development_extras(RunMode::Uninstall);
  SystemFiles files;
  uninstall(args, options, files.get());
}

}  // namespace setup
