#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/install_layout.h"
#include "common/setup_error.h"
#include "common/setup_types.h"
#include "install/root_lock.h"
#include "pipeline/release_config.h"

namespace setup {

// The steps a run is made of. The driver only orders them; the system implementation
// talks to the network, the disk and the registry, and tests substitute their own.
class PipelineSteps {
 public:
  virtual ~PipelineSteps() = default;
  virtual Result<ReleaseManifest> fetch_and_verify_manifest(const ReleaseConfig& config) = 0;
  virtual Result<void> check_downgrade(std::string_view offered_version) = 0;
  virtual Result<std::filesystem::path> resolve_install_root(
      const std::optional<std::filesystem::path>& explicit_root) = 0;
  // Takes the lock of the install root, waiting while another run holds it: `on_waiting` is
  // called once as soon as it is found held, the stop check ends the wait with cancelled,
  // and the system's limit with root_busy.
  virtual Result<RootLock> lock_install_root(const std::filesystem::path& root, const StopFn& stop_requested,
                                             const std::function<void()>& on_waiting) = 0;
  virtual void append_setup_log(const std::filesystem::path& log_file, std::string_view text) = 0;
  virtual Result<InstallOutcome> run_install_transaction(const ReleaseConfig& config, const ReleaseManifest& manifest,
                                                         const InstallLayout& layout, const ReportFn& report,
                                                         const StopFn& stop_requested) = 0;
};

// One run from knowing nothing about the release to an installed client or the first
// error. Writes the setup log only once the install root is settled and locked: from the
// first line of the log to the end of the transaction no other run works on that root. A
// run that finds the root held says so at once, in the root's log and through `waiting`,
// and logs how its wait ended when it ends the run.
Result<InstallOutcome> run_pipeline(const ReleaseConfig& config, const ReportFn& report, const StopFn& stop_requested,
                                    PipelineSteps& steps, const WaitNoticeFn& waiting = {});

}  // namespace setup
