#include "install/finish_install.h"

#include "install/commit.h"

namespace setup {

Result<InstallOutcome> finish_install(const FinishingInputs& inputs, FinishingSystem& system, FileStore& files,
                                      const ReportFn& report) {
  const InstallLayout& layout = inputs.layout;
  const bool integrate = !inputs.custom_directory_mode;

  if (files.kind_of(layout.staging_dir / layout.app_exe.filename()) != PathKind::file) {
    return fail(SetupErrorKind::archive_invalid, "executable missing");
  }
  report(SetupStage::installing, 0, 0);

  std::vector<std::filesystem::path> legacy_folders;
  if (integrate) {
    auto scanned = system.scan_legacy_installations();
    if (!scanned) return std::unexpected(scanned.error());
    legacy_folders = std::move(*scanned);
    system.append_setup_log(layout.log_file, "legacy installs found " + std::to_string(legacy_folders.size()));
  }

  std::vector<std::filesystem::path> watched{layout.app_dir};
  watched.insert(watched.end(), legacy_folders.begin(), legacy_folders.end());
  if (auto waited = system.wait_for_clients_to_exit(watched); !waited) return std::unexpected(waited.error());

  if (integrate) {
    if (auto removed = system.remove_legacy_installations(); !removed) return std::unexpected(removed.error());
    if (auto cleaned = system.remove_legacy_shortcuts(); !cleaned) return std::unexpected(cleaned.error());
  }

  if (auto committed = commit_staged_files(layout, files); !committed) return std::unexpected(committed.error());
  auto running = system.running_executable();
  if (!running) return std::unexpected(running.error());
  if (auto copied = install_setup_copy(layout, *running, files); !copied) return std::unexpected(copied.error());

  if (integrate) {
    if (auto created = system.create_shortcuts(layout); !created) return std::unexpected(created.error());
    if (auto written = system.write_uninstall_entry(layout, inputs.version); !written) {
      return std::unexpected(written.error());
    }
  }

  (void)files.remove_file(inputs.partial_archive);  // the next download starts over either way
  report(SetupStage::finished, 1, 1);
  return InstallOutcome{inputs.version, layout};
}

}  // namespace setup
