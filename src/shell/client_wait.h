#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/setup_error.h"
#include "common/wait_clock.h"

namespace setup {

// One process of a snapshot. The image name is absent when the process could not be
// opened or its name could not be read.
struct ProcessEntry {
  std::uint32_t pid = 0;
  std::optional<std::u16string> image_name;
  std::uint32_t parent_pid = 0;  // the process that started it, as the snapshot recorded
};

// Where the wait learns which processes exist; an unreadable process list is empty.
class ProcessLister {
 public:
  virtual ~ProcessLister() = default;
  virtual std::vector<ProcessEntry> list_processes() = 0;
};

inline constexpr std::chrono::milliseconds kClientPollInterval{500};
inline constexpr std::chrono::seconds kClientGracePeriod{90};

// True when some process other than `own_pid` was started from inside one of `folders`.
// Processes without a readable, well-formed image name do not count.
bool any_client_running(const std::vector<ProcessEntry>& processes, std::uint32_t own_pid,
                        const std::vector<std::filesystem::path>& folders);

// Polls until no process started from inside `folders` runs any more. Fails with
// application_running once such processes outlast the grace period; it never ends them.
Result<void> wait_for_clients_to_exit(const std::vector<std::filesystem::path>& folders, std::uint32_t own_pid,
                                      ProcessLister& lister, WaitClock& clock);

}  // namespace setup
