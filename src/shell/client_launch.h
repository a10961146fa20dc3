#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/custom_directories.h"
#include "startup/options.h"

namespace setup {

// The client of the earlier generation, started when nothing newer is installed, in its
// folder below local application data.
inline constexpr std::string_view kLegacyClientExecutableName = "OrvaneClient.exe";

// A process start of the installed client: the program, the command line whose first
// element is the quoted program, and the folder it runs in.
struct ClientStart {
  std::filesystem::path program;
  std::string command_line;
  std::filesystem::path working_folder;

  friend bool operator==(const ClientStart&, const ClientStart&) = default;
};

// In custom directory mode the client gets its user-data folder; otherwise no arguments.
ClientStart client_start(const std::filesystem::path& executable,
                         const std::optional<CustomDirectoryPair>& custom_directories);

// The executables that may be the installed client, best first: in custom directory mode
// only the one under the install folder; otherwise the registered installation's, then the
// earlier generation's when local application data is known.
std::vector<std::filesystem::path> installed_client_candidates(
    const std::optional<CustomDirectoryPair>& custom_directories,
    const std::optional<std::filesystem::path>& registered_location,
    const std::optional<std::filesystem::path>& local_app_data);

// The first candidate that is an existing file.
std::optional<std::filesystem::path> first_existing_client(
    const std::vector<std::filesystem::path>& candidates,
    const std::function<bool(const std::filesystem::path&)>& is_file);

// What a run starts when it ends. The done screen starts the install result itself (and
// closes the window); this covers the ends without it.
enum class ClientLaunch : std::uint8_t {
  nothing,
  install_result,    // the app_exe of the install that just succeeded
  installed_client,  // whatever the candidate search finds
};

struct RunEnd {
  RunMode mode = RunMode::Windowed;
  SetupOptions options;
  bool install_succeeded = false;
  bool reached_done_screen = false;
};

ClientLaunch client_launch_at_end(const RunEnd& run);

}  // namespace setup
