#pragma once

#include <filesystem>
#include <vector>

#include "common/setup_error.h"
#include "shell/client_wait.h"

namespace setup {

// The processes of this session from a Toolhelp snapshot, each with its full Win32 image
// path when the process lets itself be queried.
class ToolhelpProcessLister : public ProcessLister {
 public:
  std::vector<ProcessEntry> list_processes() override;
};

// Waits, on the calling thread, until no process started from inside `folders` runs,
// or fails with application_running after the grace period. The setup's own process is
// never waited for, and nothing is ever terminated.
Result<void> wait_for_clients_to_exit(const std::vector<std::filesystem::path>& folders);

}  // namespace setup
