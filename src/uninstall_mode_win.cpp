#include "uninstall_mode_win.h"

#include <objbase.h>
#include <windows.h>

#include "common/custom_directories.h"
#include "common/file_store_win.h"
#include "common/file_system_win.h"
#include "common/product.h"
#include "common/scoped_resource_win.h"
#include "common/utf.h"
#include "common/win_text_win.h"
#include "install/install_root_win.h"
#include "install/legacy_removal_win.h"
#include "install/root_lock_win.h"
#include "install/uninstall.h"
#include "registry/uninstall_entry_win.h"
#include "shell/client_wait_win.h"
#include "shell/shortcuts_win.h"
#include "startup/setup_logs_win.h"
#include "text/locale_table.h"
#include "text/ui_language_win.h"

namespace setup {
namespace {

// How long the temporary copy gives the process that started it to end.
constexpr DWORD kStartingProcessExitMs = 10'000;

class SystemUninstall final : public UninstallSystem {
 public:
  explicit SystemUninstall(FileStore& files) : files_(files) {}
  std::optional<std::filesystem::path> registered_install_location() override {
    return setup::registered_install_location();
  }
  std::filesystem::path default_install_root() override {
    // The first default, which every install takes unless the root check refuses it there.
    const std::vector<std::filesystem::path> candidates = default_root_candidates();
    return candidates.empty() ? path_from_text(kProductFolderName) : candidates.front();
  }
  Result<RootLock> lock_install_root(const std::filesystem::path& root,
                                     const std::function<void()>& on_waiting) override {
    // Nobody can stop an uninstall while it waits; the limit ends a wait that never would.
    return setup::lock_install_root(
        root, [] { return false; }, on_waiting);
  }
  void append_setup_log(const std::filesystem::path& log_file, std::string_view text) override {
    setup::append_setup_log(log_file, text);
  }
  Result<void> wait_for_clients_to_exit(const std::vector<std::filesystem::path>& folders) override {
    return setup::wait_for_clients_to_exit(folders);
  }
  Result<void> delete_shortcuts() override { return setup::delete_shortcuts(files_); }
  Result<void> delete_uninstall_entry() override { return setup::delete_uninstall_entry(); }

 private:
  FileStore& files_;
};

// Copies the running program to the temporary folder and starts the copy with the same
// arguments; true once the copy runs and this process has nothing left to do. Any failure
// leaves the uninstall to this process.
bool handed_to_temporary_copy(const std::vector<std::string>& args, FileStore& files) {
  const Result<std::filesystem::path> running = running_executable_path();
  const std::optional<std::filesystem::path> running_path =
      running ? std::optional(*running) : std::optional<std::filesystem::path>();
  if (!needs_temporary_copy(setup::registered_install_location(), running_path, args, files)) return false;
  const std::filesystem::path folder = temporary_folder();
  if (folder.empty()) return false;
  const std::filesystem::path copy = temporary_uninstaller_path(folder, ::GetCurrentProcessId());
  if (!::CopyFileExW(extended_path(*running).c_str(), extended_path(copy).c_str(), nullptr, nullptr, nullptr, 0)) {
    return false;
  }
  return WinUninstallerLauncher().start(copy, temporary_copy_arguments(args)).has_value();
}

std::optional<ULONGLONG> creation_time(HANDLE process) {
  FILETIME created{}, exited{}, kernel{}, user{};
  if (!::GetProcessTimes(process, &created, &exited, &kernel, &user)) return std::nullopt;
  return (static_cast<ULONGLONG>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

const ProcessEntry* find_process(const std::vector<ProcessEntry>& processes, std::uint32_t pid) {
  for (const ProcessEntry& process : processes) {
    if (process.pid == pid) return &process;
  }
  return nullptr;
}

std::optional<std::filesystem::path> image_path(const ProcessEntry& process) {
  if (!process.image_name) return std::nullopt;
  const std::optional<std::string> text = utf16_to_utf8(*process.image_name);
  if (!text) return std::nullopt;
  return path_from_text(*text);
}

// The setup program that started this copy runs from the setup copy in the root until it
// has ended, and Windows keeps a running program's file from being deleted: the copy lets
// it end first. A process that took over the id of one already gone started after this one
// and is not waited for.
void wait_for_starting_process(const std::vector<std::string>& args, FileStore& files) {
  const std::vector<ProcessEntry> processes = ToolhelpProcessLister().list_processes();
  const ProcessEntry* own = find_process(processes, ::GetCurrentProcessId());
  const ProcessEntry* parent = own ? find_process(processes, own->parent_pid) : nullptr;
  if (!parent) return;
  if (!waits_for_starting_process(args, setup::registered_install_location(), image_path(*parent), files)) return;
  ScopedHandle process(::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, parent->pid));
  if (!process.valid()) return;
  const std::optional<ULONGLONG> parent_created = creation_time(process.get());
  const std::optional<ULONGLONG> own_created = creation_time(::GetCurrentProcess());
  if (!parent_created || !own_created || *parent_created > *own_created) return;
  ::WaitForSingleObject(process.get(), kStartingProcessExitMs);
}

bool confirmed() {
  const LocaleTable texts = LocaleTable::load(detect_ui_language());
  const std::wstring text = to_wide(texts.text("uninstall.confirm"));
  const std::wstring caption = to_wide(texts.text("title"));
  return ::MessageBoxW(nullptr, text.c_str(), caption.c_str(), MB_ICONQUESTION | MB_YESNO) == IDYES;
}

}  // namespace

void uninstall(const std::vector<std::string>& args, const SetupOptions& options, FileStore& files) {
  if (options.custom_directories) return;
  ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  if (handed_to_temporary_copy(args, files)) return;
  if (!options.silent && !confirmed()) return;
  wait_for_starting_process(args, files);
  SystemUninstall system(files);
  // Nothing is reported: a failure leaves what it has not removed yet, and running the
  // uninstall again carries on from there.
  (void)remove_installation(system, files);
}

}  // namespace setup
