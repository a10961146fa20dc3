#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/file_store.h"
#include "common/install_layout.h"
#include "common/setup_error.h"
#include "install/root_lock.h"

// Removing the installation: the order of the steps and what each failure leaves behind
// are decided here, against a seam the product implements on the system; the temporary
// copy the uninstaller moves to is decided here too and made at the top of the program.
namespace setup {

// What the uninstall does beyond the files of the installation.
class UninstallSystem {
 public:
  virtual ~UninstallSystem() = default;
  // The registered install root, only while it names an existing folder.
  virtual std::optional<std::filesystem::path> registered_install_location() = 0;
  // The root an install chooses when none is registered.
  virtual std::filesystem::path default_install_root() = 0;
  // Takes the lock of the install root, waiting while a run holds it: `on_waiting` is called
  // once as soon as it is found held; the system's limit ends the wait with root_busy.
  virtual Result<RootLock> lock_install_root(const std::filesystem::path& root,
                                             const std::function<void()>& on_waiting) = 0;
  // Appends a line to a setup log; a log that cannot be written is left as it is.
  virtual void append_setup_log(const std::filesystem::path& log_file, std::string_view text) = 0;
  // Waits until no process started from one of the folders runs (application_running).
  virtual Result<void> wait_for_clients_to_exit(const std::vector<std::filesystem::path>& folders) = 0;
  // Deletes the client's two shortcuts; only a folder that cannot be determined fails.
  virtual Result<void> delete_shortcuts() = 0;
  virtual Result<void> delete_uninstall_entry() = 0;
};

// The installation's own items, in the order they are removed. Anything else under the
// root (games the client installed there, its data) belongs to the user.
std::array<std::filesystem::path, 6> uninstall_items(const InstallLayout& layout);

// Removes the registered installation under the lock of its root, so that an install or an
// uninstall working on it ends first: waits for clients of its app folder, deletes the
// shortcuts, then each item (a folder with all it holds, or a file; one already gone is
// skipped), the uninstall entry, and the root when it is empty. Everything on disk goes
// through `files`, the root too. With no registered location only the shortcuts and the
// entry go, under the lock of the root an install would choose, which is the lock such an
// install registers under. A wait for the lock is written into that root's setup log. The
// first failure ends it and is returned: what comes after it stays for a later run to
// remove.
Result<void> remove_installation(UninstallSystem& system, FileStore& files);

// Whether this process hands the uninstall to a copy of itself in the temporary folder:
// only when it runs from inside the registered location (it could not delete itself) and is
// not that copy already. Not knowing either path means staying. Inside is judged by the
// path rule or, where a path cannot tell (an 8.3 short name), on disk (is_inside_on_disk).
bool needs_temporary_copy(const std::optional<std::filesystem::path>& registered_location,
                          const std::optional<std::filesystem::path>& running_executable,
                          const std::vector<std::string>& args, FileStore& files);

// Whether the temporary copy waits for the process that started it to end before removing
// anything: only a copy started by a setup program inside the registered location (judged
// as above), whose file it is about to delete.
bool waits_for_starting_process(const std::vector<std::string>& args,
                                const std::optional<std::filesystem::path>& registered_location,
                                const std::optional<std::filesystem::path>& starting_executable, FileStore& files);

// "OrvaneKellUninstall-{pid}.exe" in the temporary folder.
std::filesystem::path temporary_uninstaller_path(const std::filesystem::path& temporary_folder, std::uint32_t pid);

// What the copy is started with: this process's arguments without the program path, in
// order, then "--from-temporary".
std::vector<std::string> temporary_copy_arguments(const std::vector<std::string>& args);

}  // namespace setup
