/*
 * Starts the client as a separate process when a run ends. The caller either names the executable
 * or leaves it to a search, which collects the known install places, takes the first that holds a
 * file and starts it the same way. Neither path reports back whether a client started.
 */
#include "shell/client_launch_win.h"

#include <windows.h>

#include <shlobj.h>

#include "common/scoped_resource_win.h"
#include "common/win_text_win.h"
#include "install/install_root_win.h"
#include "registry/uninstall_entry_win.h"
#include "shell/client_launch.h"

namespace setup {
namespace {

bool is_existing_file(const std::filesystem::path& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  // A folder that bears the executable's name is refused, just like a missing path.
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

}  // namespace

void launch_client(const std::filesystem::path& executable,
                   const std::optional<CustomDirectoryPair>& custom_directories) {
  const ClientStart start = client_start(executable, custom_directories);
  // CreateProcessW may write into the command line, so it gets its own buffer.
  std::wstring command_line = to_wide(start.command_line);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!::CreateProcessW(start.program.c_str(), command_line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        start.working_folder.c_str(), &startup, &process)) {
    return;
  }
  // Closing these two handles does not end the client, which runs on independently.
  ScopedHandle process_handle(process.hProcess);
  ScopedHandle thread_handle(process.hThread);
}

void launch_installed_client(const std::optional<CustomDirectoryPair>& custom_directories) {
  std::optional<std::filesystem::path> registered;
  std::optional<std::filesystem::path> local_app_data;
  // With custom directories the one candidate comes from the install folder alone, so neither
  // lookup is made.
  if (!custom_directories) {
    registered = registered_install_location();
    if (auto folder = known_folder_path(FOLDERID_LocalAppData)) local_app_data = *folder;
  }
  const auto candidates = installed_client_candidates(custom_directories, registered, local_app_data);
  if (auto client = first_existing_client(candidates, is_existing_file)) launch_client(*client, custom_directories);
}

}  // namespace setup
