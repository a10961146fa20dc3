#include "shell/client_wait_win.h"

#include <windows.h>

#include <tlhelp32.h>

#include "common/scoped_resource_win.h"

namespace setup {
namespace {

// Long enough for any extended-length path a client could be started from.
constexpr DWORD kImageNameUnits = 1024;

static_assert(sizeof(PROCESSENTRY32W) == 568, "Toolhelp's process entry has a fixed layout on 64-bit Windows");

std::optional<std::u16string> full_image_name(DWORD pid) {
  // Processes of other users and protected ones refuse this, and one that just ended has
  // no name left: the wait cannot judge them, so they do not hold it up.
  ScopedHandle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!process.valid()) return std::nullopt;
  wchar_t name[kImageNameUnits];
  DWORD units = kImageNameUnits;
  if (!::QueryFullProcessImageNameW(process.get(), 0, name, &units)) return std::nullopt;
  return std::u16string(reinterpret_cast<const char16_t*>(name), units);
}

}  // namespace

std::vector<ProcessEntry> ToolhelpProcessLister::list_processes() {
  std::vector<ProcessEntry> processes;
  ScopedHandle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot.valid()) return processes;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = ::Process32FirstW(snapshot.get(), &entry); more; more = ::Process32NextW(snapshot.get(), &entry)) {
    processes.push_back({entry.th32ProcessID, full_image_name(entry.th32ProcessID), entry.th32ParentProcessID});
  }
  return processes;
}

Result<void> wait_for_clients_to_exit(const std::vector<std::filesystem::path>& folders) {
  ToolhelpProcessLister lister;
  SteadyWaitClock clock;
  return wait_for_clients_to_exit(folders, ::GetCurrentProcessId(), lister, clock);
}

}  // namespace setup
