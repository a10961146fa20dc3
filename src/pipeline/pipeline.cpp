#include "pipeline/pipeline.h"

#include "common/custom_directories.h"

namespace setup {
namespace {

struct LockedRoot {
  std::filesystem::path root;
  RootLock lock;
};

// Tells the run's watcher that it waits, once, and that it no longer does when the wait
// ends, however it ends.
class WaitNotice {
 public:
  explicit WaitNotice(const WaitNoticeFn& waiting) : waiting_(waiting) {}
  WaitNotice(const WaitNotice&) = delete;
  WaitNotice& operator=(const WaitNotice&) = delete;
  ~WaitNotice() {
    if (told_ && waiting_) waiting_(false);
  }

  void tell() {
    if (told_) return;
    told_ = true;
    if (waiting_) waiting_(true);
  }

 private:
  const WaitNoticeFn& waiting_;
  bool told_ = false;
};

// Takes the lock of one root, logging a wait as every run does and telling the watcher.
Result<RootLock> lock_root(const std::filesystem::path& root, const StopFn& stop_requested, WaitNotice& notice,
                           PipelineSteps& steps) {
  return lock_root_logging_waits(
      root, [&](const auto& on_waiting) { return steps.lock_install_root(root, stop_requested, on_waiting); },
      [&](const auto& log_file, std::string_view text) { steps.append_setup_log(log_file, text); },
      [&] { notice.tell(); });
}

// The root is resolved, locked, and resolved again under the lock: the run that held it may
// have removed the root meanwhile (an uninstall; the root check makes it again) or registered
// another one, which this run then locks instead.
Result<LockedRoot> settle_install_root(const ReleaseConfig& config, const StopFn& stop_requested,
                                       const WaitNoticeFn& waiting, PipelineSteps& steps) {
  WaitNotice notice(waiting);
  auto root = steps.resolve_install_root(config.explicit_root);
  while (root) {
    auto lock = TRY(lock_root(*root, stop_requested, notice, steps));
    auto settled = steps.resolve_install_root(config.explicit_root);
    if (settled && comparison_form(*settled) == comparison_form(*root)) {
      return LockedRoot{std::move(*settled), std::move(lock)};
    }
    root = std::move(settled);
  }
  return std::unexpected(root.error());
}

// With "--dir" the administrator fixed the folder and the version: no guard.
Result<void> check_downgrade(const ReleaseConfig& config, std::string_view offered_version, PipelineSteps& steps) {
  if (config.custom_directory_mode) return {};
  return steps.check_downgrade(offered_version);
}

}  // namespace

Result<InstallOutcome> run_pipeline(const ReleaseConfig& config, const ReportFn& report, const StopFn& stop_requested,
                                    PipelineSteps& steps, const WaitNoticeFn& waiting) {
  report(SetupStage::checking, 0, 0);

  auto manifest = TRY(steps.fetch_and_verify_manifest(config));

  TRY(check_downgrade(config, manifest.version, steps));

  // Held until this function returns, whatever the outcome.
  auto locked = TRY(settle_install_root(config, stop_requested, waiting, steps));
  // A run that held the lock may have installed a newer version meanwhile.
  TRY(check_downgrade(config, manifest.version, steps));
  const InstallLayout layout = layout_for_root(locked.root);

  steps.append_setup_log(layout.log_file, "install " + manifest.version + " from " + manifest.archive_url.href() +
                                              " feed " + config.manifest_url.href());

  auto outcome = steps.run_install_transaction(config, manifest, layout, report, stop_requested);
  if (outcome) {
    steps.append_setup_log(layout.log_file, "installed " + manifest.version);
  } else {
    steps.append_setup_log(layout.log_file, "failed " + outcome.error().text());
  }
  return outcome;
}

}  // namespace setup
