#pragma once

#include "common/file_store.h"
#include "pipeline/pipeline.h"

namespace setup {

// The steps of a real run, against the network, the disk and the registry.
class SystemPipelineSteps final : public PipelineSteps {
 public:
  // Every file operation of the install transaction goes through `files`.
  explicit SystemPipelineSteps(FileStore& files) : files_(files) {}

  Result<ReleaseManifest> fetch_and_verify_manifest(const ReleaseConfig& config) override;
  Result<void> check_downgrade(std::string_view offered_version) override;
  Result<std::filesystem::path> resolve_install_root(
      const std::optional<std::filesystem::path>& explicit_root) override;
  Result<RootLock> lock_install_root(const std::filesystem::path& root, const StopFn& stop_requested,
                                     const std::function<void()>& on_waiting) override;
  void append_setup_log(const std::filesystem::path& log_file, std::string_view text) override;
  Result<InstallOutcome> run_install_transaction(const ReleaseConfig& config, const ReleaseManifest& manifest,
                                                 const InstallLayout& layout, const ReportFn& report,
                                                 const StopFn& stop_requested) override;

 private:
  FileStore& files_;
};

}  // namespace setup
