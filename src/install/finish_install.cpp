/*
 * Carries an install from a filled staging folder to a working installation. The sequence is
 * straight: file work goes through FileStore and commit.h, everything else on the machine through
 * FinishingSystem. TRY hands the first error to the caller, so a step runs only after those before
 * it succeeded.
 */
#include "install/finish_install.h"

#include "install/commit.h"

namespace setup {

Result<InstallOutcome> finish_install(const FinishingInputs& inputs, FinishingSystem& system, FileStore& files,
                                      const ReportFn& report) {
  const InstallLayout& layout = inputs.layout;
  const bool integrate = !inputs.custom_directory_mode;

  // Tested before anything changes, so an incomplete staging folder leaves the old installation
  // untouched.
  if (files.kind_of(layout.staging_dir / layout.app_exe.filename()) != PathKind::file) {
    return fail(SetupErrorKind::archive_invalid, "executable missing");
  }
  report(SetupStage::installing, 0, 0);

  std::vector<std::filesystem::path> legacy_folders;
  if (integrate) {
    legacy_folders = TRY(system.scan_legacy_installations());
    system.append_setup_log(layout.log_file, "legacy installs found " + std::to_string(legacy_folders.size()));
  }

  std::vector<std::filesystem::path> watched{layout.app_dir};
  watched.insert(watched.end(), legacy_folders.begin(), legacy_folders.end());
  // Windows does not delete the executable of a running process, so the wait precedes legacy
  // removal and the swap.
  TRY(system.wait_for_clients_to_exit(watched));

  if (integrate) {
    TRY(system.remove_legacy_installations());
    TRY(system.remove_legacy_shortcuts());
  }

  TRY(commit_staged_files(layout, files));
  auto running = TRY(system.running_executable());
  TRY(install_setup_copy(layout, running, files));

  // Written last, so that they point at files already in place.
  if (integrate) {
    TRY(system.create_shortcuts(layout));
    TRY(system.write_uninstall_entry(layout, inputs.version));
  }

  (void)files.remove_file(inputs.partial_archive);  // the next download starts over either way
  if (!inputs.kept_entries.empty() && files.exists(inputs.kept_entries)) {
    (void)files.remove_tree(inputs.kept_entries);  // each is checked again before it is used
  }
  report(SetupStage::finished, 1, 1);
  return InstallOutcome{inputs.version, layout};
}

}  // namespace setup
