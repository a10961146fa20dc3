#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/file_store.h"
#include "common/install_layout.h"
#include "common/setup_error.h"
#include "common/setup_types.h"

namespace setup {

// The steps of finishing an install that reach beyond the install folder: the earlier client
// generation, running clients, shortcuts, the uninstall entry, the setup log. The product
// carries them out on the system; tests substitute their own.
class FinishingSystem {
 public:
  virtual ~FinishingSystem() = default;
  // The folders of the earlier generation's installations, in the order found.
  virtual Result<std::vector<std::filesystem::path>> scan_legacy_installations() = 0;
  // Waits until no process started from one of the folders runs (application_running).
  virtual Result<void> wait_for_clients_to_exit(const std::vector<std::filesystem::path>& folders) = 0;
  // Removes the installations the scan found, in its order, each with its own log line.
  virtual Result<void> remove_legacy_installations() = 0;
  virtual Result<void> remove_legacy_shortcuts() = 0;
  virtual Result<void> create_shortcuts(const InstallLayout& layout) = 0;
  virtual Result<void> write_uninstall_entry(const InstallLayout& layout, std::string_view version) = 0;
  // The full path of the running setup program (file_system when it cannot be known).
  virtual Result<std::filesystem::path> running_executable() = 0;
  virtual void append_setup_log(const std::filesystem::path& log_file, std::string_view text) = 0;
};

struct FinishingInputs {
  InstallLayout layout;
  std::string version;
  std::filesystem::path partial_archive;
  bool custom_directory_mode = false;
  // The entries an update by files kept, when there are any.
  std::filesystem::path kept_entries;
};

// The end of the install transaction, strictly in order: the client executable must be in
// the staging folder (archive_invalid "executable missing" otherwise); `installing`; the
// legacy scan and its log line; the wait for clients of the app folder and the legacy
// folders; legacy removal and legacy shortcut clean-up; the swap; the setup copy; shortcuts;
// the uninstall entry; the partial archive and the kept entries deleted (failures ignored);
// `finished`. Custom
// directory mode skips the legacy steps, the shortcuts and the uninstall entry. The first
// failure ends it; nothing done before is undone.
Result<InstallOutcome> finish_install(const FinishingInputs& inputs, FinishingSystem& system, FileStore& files,
                                      const ReportFn& report);

}  // namespace setup
