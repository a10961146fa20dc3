#include "shell/client_launch.h"

#include "common/command_line_quote.h"
#include "common/install_layout.h"
#include "common/utf.h"
#include "install/install_root.h"
#include "registry/legacy_entries.h"

namespace setup {

ClientStart client_start(const std::filesystem::path& executable,
                         const std::optional<CustomDirectoryPair>& custom_directories) {
  // The program element is always quoted: a path with spaces, such as the client's own,
  // would otherwise be split, and Windows paths hold no quotes to escape.
  std::string command_line = "\"" + path_text(executable) + "\"";
  if (const std::optional<std::string> argument = user_data_argument(custom_directories)) {
    command_line += " " + quote_command_line_argument(*argument);
  }
  return {executable, std::move(command_line), executable.parent_path()};
}

std::vector<std::filesystem::path> installed_client_candidates(
    const std::optional<CustomDirectoryPair>& custom_directories,
    const std::optional<std::filesystem::path>& registered_location,
    const std::optional<std::filesystem::path>& local_app_data) {
  if (custom_directories) return {layout_for_root(custom_directories->install_dir).app_exe};
  std::vector<std::filesystem::path> candidates;
  if (registered_location) candidates.push_back(layout_for_root(*registered_location).app_exe);
  if (local_app_data) {
    candidates.push_back(*local_app_data / path_from_text(kLegacyFolderBelowLocalAppData) /
                         path_from_text(kLegacyClientExecutableName));
  }
  return candidates;
}

std::optional<std::filesystem::path> first_existing_client(
    const std::vector<std::filesystem::path>& candidates,
    const std::function<bool(const std::filesystem::path&)>& is_file) {
  for (const std::filesystem::path& candidate : candidates) {
    if (is_file(candidate)) return candidate;
  }
  return std::nullopt;
}

ClientLaunch client_launch_at_end(const RunEnd& run) {
  switch (run.mode) {
    case RunMode::Silent:
      if (!run.options.force_run) return ClientLaunch::nothing;
      return run.install_succeeded ? ClientLaunch::install_result : ClientLaunch::installed_client;
    case RunMode::Windowed:
      // An update closed before its end must not leave the user without the client that
      // asked for it.
      if (run.options.updated && !run.reached_done_screen) return ClientLaunch::installed_client;
      return ClientLaunch::nothing;
    case RunMode::Uninstall:
      return ClientLaunch::nothing;
  }
  return ClientLaunch::nothing;
}

}  // namespace setup
