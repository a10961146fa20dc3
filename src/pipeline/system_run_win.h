#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/file_store.h"
#include "common/install_layout.h"
#include "common/setup_types.h"
#include "startup/options.h"

namespace setup {

// One install run on this system, the same in both run modes: the release configuration
// for the options' feed and custom directories and the chosen root, the system's files,
// the system's steps, the driver.
Result<InstallOutcome> run_on_system(const SetupOptions& options,
                                     const std::optional<std::filesystem::path>& chosen_root, const ReportFn& report,
                                     const StopFn& stop_requested, const WaitNoticeFn& waiting = {});

// Puts a file store around the system's for the runs that follow. The development twin's
// kill switch (src/dev) is the one such wrapper; the product sets none.
using SystemFilesWrapper = std::function<std::unique_ptr<FileStore>(FileStore& system_files)>;
void wrap_system_files(SystemFilesWrapper wrapper);

// The files a run changes the disk through: the system's, inside the wrapper when one was
// set.
class SystemFiles {
 public:
  SystemFiles();
  SystemFiles(const SystemFiles&) = delete;
  SystemFiles& operator=(const SystemFiles&) = delete;
  ~SystemFiles();

  FileStore& get() { return wrapped_ ? *wrapped_ : *system_; }

 private:
  std::unique_ptr<FileStore> system_;
  std::unique_ptr<FileStore> wrapped_;
};

}  // namespace setup
