/*
 * Decides from process listings whether a client still runs, and waits until none does. Each round
 * takes a new listing, so a process started during the wait counts too. Listing and time come
 * through interfaces the caller supplies.
 */
#include "shell/client_wait.h"

#include <algorithm>

#include "common/custom_directories.h"
#include "common/utf.h"

namespace setup {
namespace {

bool started_from_inside(const ProcessEntry& process, const std::vector<std::filesystem::path>& folders) {
  if (!process.image_name) return false;
  // A name that is not valid UTF-16 cannot be compared faithfully, so it is left out
  // rather than guessed at.
  const std::optional<std::string> image_text = utf16_to_utf8(*process.image_name);
  if (!image_text) return false;
  const std::filesystem::path image = path_from_text(*image_text);
  return std::ranges::any_of(folders, [&](const std::filesystem::path& folder) { return is_inside(image, folder); });
}

}  // namespace

bool any_client_running(const std::vector<ProcessEntry>& processes, std::uint32_t own_pid,
                        const std::vector<std::filesystem::path>& folders) {
  return std::ranges::any_of(processes, [&](const ProcessEntry& process) {
    return process.pid != own_pid && started_from_inside(process, folders);
  });
}

Result<void> wait_for_clients_to_exit(const std::vector<std::filesystem::path>& folders, std::uint32_t own_pid,
                                      ProcessLister& lister, WaitClock& clock) {
  const auto started = clock.now();
  while (any_client_running(lister.list_processes(), own_pid, folders)) {
    // Time is checked only after a listing that still shows a client, so one that exits during the
    // last sleep counts as success. At exactly 90 s elapsed, the wait still sleeps another 500 ms
    // and lists again.
    if (clock.now() - started > kClientGracePeriod) return fail(SetupErrorKind::application_running);
    clock.sleep_for(kClientPollInterval);
  }
  return {};
}

}  // namespace setup
