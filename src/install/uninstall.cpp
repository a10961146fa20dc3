#include "install/uninstall.h"

#include "common/custom_directories.h"
#include "common/product.h"
#include "common/utf.h"
#include "startup/options.h"

namespace setup {
namespace {

// A folder goes with everything in it, a file (or a link, as itself) alone.
Result<void> remove_item(FileStore& files, const std::filesystem::path& item) {
  switch (files.kind_of(item)) {
    case PathKind::missing:
      return {};
    case PathKind::directory:
      return files.remove_tree(item);
    case PathKind::file:
      return files.remove_file(item);
  }
  return {};
}

Result<void> remove_registered_root(UninstallSystem& system, FileStore& files, const InstallLayout& layout) {
  if (auto waited = system.wait_for_clients_to_exit({layout.app_dir}); !waited) return waited;
  if (auto deleted = system.delete_shortcuts(); !deleted) return deleted;
  for (const std::filesystem::path& item : uninstall_items(layout)) {
    if (auto removed = remove_item(files, item); !removed) return removed;
  }
  // Deleted only once every item is gone, so a failed run can still be repeated from the
  // list of installed programs.
  if (auto deleted = system.delete_uninstall_entry(); !deleted) return deleted;
  // Whatever else lives in the root (the user's games, the client's data) keeps it.
  (void)files.remove_empty_folder(layout.root);
  return {};
}

bool same_root(const std::optional<std::filesystem::path>& a, const std::optional<std::filesystem::path>& b) {
  if (!a || !b) return !a && !b;
  return comparison_form(*a) == comparison_form(*b);
}

// The uninstall's wait for another run, logged as every run's is.
Result<RootLock> lock_root(UninstallSystem& system, const std::filesystem::path& root) {
  return lock_root_logging_waits(
      root, [&](const auto& on_waiting) { return system.lock_install_root(root, on_waiting); },
      [&](const auto& log_file, std::string_view text) { system.append_setup_log(log_file, text); });
}

}  // namespace

std::array<std::filesystem::path, 6> uninstall_items(const InstallLayout& layout) {
  return {layout.app_dir,      layout.staging_dir, layout.previous_dir,
          layout.download_dir, layout.setup_exe,   layout.log_file};
}

Result<void> remove_installation(UninstallSystem& system, FileStore& files) {
  std::optional<std::filesystem::path> registered = system.registered_install_location();
  while (true) {
    const std::filesystem::path root = registered.value_or(system.default_install_root());
    const auto lock = TRY(lock_root(system, root));
    // The run that held the lock may have removed the installation or registered another
    // root meanwhile: the entry is read again under the lock.
    std::optional<std::filesystem::path> settled = system.registered_install_location();
    if (same_root(settled, registered)) {
      if (settled) return remove_registered_root(system, files, layout_for_root(*settled));
      // The folder went some other way; what still points at it are the shortcuts and the
      // entry in the list of installed programs.
      TRY(system.delete_shortcuts());
      return system.delete_uninstall_entry();
    }
    registered = std::move(settled);
  }
}

bool needs_temporary_copy(const std::optional<std::filesystem::path>& registered_location,
                          const std::optional<std::filesystem::path>& running_executable,
                          const std::vector<std::string>& args, FileStore& files) {
  if (!registered_location || !running_executable) return false;
  if (!is_inside_on_disk(files, *running_executable, *registered_location)) return false;
  return !is_temporary_relaunch(args);
}

bool waits_for_starting_process(const std::vector<std::string>& args,
                                const std::optional<std::filesystem::path>& registered_location,
                                const std::optional<std::filesystem::path>& starting_executable, FileStore& files) {
  if (!is_temporary_relaunch(args) || !registered_location || !starting_executable) return false;
  return is_inside_on_disk(files, *starting_executable, *registered_location);
}

std::filesystem::path temporary_uninstaller_path(const std::filesystem::path& temporary_folder, std::uint32_t pid) {
  std::string name(kTemporaryUninstallerPrefix);
  name += std::to_string(pid);
  name += kTemporaryUninstallerSuffix;
  return temporary_folder / path_from_text(name);
}

std::vector<std::string> temporary_copy_arguments(const std::vector<std::string>& args) {
  std::vector<std::string> arguments;
  if (!args.empty()) arguments.assign(args.begin() + 1, args.end());
  arguments.emplace_back(kFromTemporaryFlag);
  return arguments;
}

}  // namespace setup
