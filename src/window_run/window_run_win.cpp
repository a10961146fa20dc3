/*
 * Joins the window to its worker runs through one shared state. The window receives
 * start_pipeline, which calls the worker entry stored in that state on a new thread. Once the
 * message loop ends, the last view and the options decide whether the installed client is
 * launched.
 */
#include "window_run/window_run_win.h"

#include <windows.h>

#include <chrono>
#include <memory>

#include "install/install_root_win.h"
#include "registry/uninstall_entry_win.h"
#include "shell/client_launch.h"
#include "shell/client_launch_win.h"
#include "startup/setup_state.h"
#include "text/locale_table.h"
#include "text/ui_language_win.h"
#include "ui/setup_window_win.h"
#include "window_run/worker_thread_win.h"
#include "window_run/worker_win.h"

namespace setup {

void run_window(const SetupOptions& options) {
  const std::filesystem::path location =
      proposed_install_root(options.custom_directories, [] { return registered_install_location(); });
  const UiLanguage language = detect_ui_language();
  // Options are captured by copy, since a detached worker can outlive this call and the caller's
  // reference.
  WorkerEntry entry = [options](std::shared_ptr<SetupState> state, std::optional<std::filesystem::path> chosen_root) {
    worker_main(options, std::move(state), chosen_root);
  };
  auto state = std::make_shared<SetupState>(std::chrono::steady_clock::now(), std::move(entry),
                                            initial_view(location, options.updated), language == UiLanguage::English,
                                            LocaleTable::load(language));

  if (create_setup_window(state, WindowSettings{start_pipeline, options.custom_directories})) {
    MSG message{};
    // GetMessageW returns 0 for WM_QUIT and -1 on failure, so the test for > 0 ends the loop on
    // both.
    while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
      ::TranslateMessage(&message);
      ::DispatchMessageW(&message);
    }
  }

  // Taken before the reset below; a missing snapshot counts as not finished.
  const auto view = snapshot(*state);
  const bool finished = view && view->screen == SetupScreen::Done;
  // Gives up this reference only; a worker still running keeps the state alive through its own.
  state.reset();
  // The done screen has started the new client itself; an update that failed, was
  // stopped or was closed early leaves the person with the client that was there before.
  if (client_launch_at_end({RunMode::Windowed, options, finished, finished}) == ClientLaunch::installed_client) {
    launch_installed_client(options.custom_directories);
  }
}

}  // namespace setup
