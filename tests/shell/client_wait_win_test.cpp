/*
 * Tests the wait for running clients against real Windows processes. The process lister is checked
 * on the test's own process first, then a copy of the client probe is started from a temporary
 * folder and kept alive by a named event. The last test polls the lister until that process shows
 * its image path, checks how folders are matched, and then lets a second thread set the event
 * while the main thread is inside the wait.
 */
#include "shell/client_wait_win.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "common/scoped_resource_win.h"
#include "probe_support_win.h"
#include "support/temp_folder.h"

namespace setup {
namespace {

using namespace std::chrono_literals;

// The first entry with the pid decides the answer. An entry whose image name is absent counts as
// not listed, so a caller can poll until the name becomes readable. The path comparison is exact,
// including case.
bool listed_with_image(const std::vector<ProcessEntry>& processes, DWORD pid, const std::filesystem::path& image) {
  for (const ProcessEntry& process : processes) {
    if (process.pid != pid) continue;
    return process.image_name &&
           std::wstring(process.image_name->begin(), process.image_name->end()) == image.wstring();
  }
  return false;
}

TEST(ToolhelpProcessListerTest, GivesOwnProcessWithItsFullWin32Path) {
  wchar_t self[MAX_PATH];
  ASSERT_GT(::GetModuleFileNameW(nullptr, self, MAX_PATH), 0u);
  EXPECT_TRUE(listed_with_image(ToolhelpProcessLister().list_processes(), ::GetCurrentProcessId(), self));
}

TEST(ToolhelpProcessListerTest, NeverWaitsForItself) {
  wchar_t self[MAX_PATH];
  ::GetModuleFileNameW(nullptr, self, MAX_PATH);
  const auto started = std::chrono::steady_clock::now();
  // The folder passed in is the one this test runs from, so its own process would match it. Unless
  // the wait leaves out the calling process, it could not end before its limit.
  EXPECT_TRUE(wait_for_clients_to_exit({std::filesystem::path(self).parent_path()}));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
}

// A stand-in client started from a folder of the test's, held open until an event is set.
class HeldClient {
 public:
  explicit HeldClient(const std::filesystem::path& executable) {
    test::place_client_probe(executable);
    // The probe opens the event by name; a name of this process's own keeps runs apart.
    const std::wstring name = L"shell-test-client-" + std::to_wstring(::GetCurrentProcessId());
    // Manual reset and initially unset: once set, the event stays set, so a release that comes
    // before the probe starts waiting is not lost.
    event_.reset(::CreateEventW(nullptr, TRUE, FALSE, name.c_str()));
    // The path contains a blank, so it is quoted to stay one argument. CreateProcessW may write
    // into the command line, which is why it gets a mutable buffer.
    std::wstring command_line = L"\"" + executable.wstring() + L"\" hold " + name;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (::CreateProcessW(executable.c_str(), command_line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                         &startup, &process)) {
      process_.reset(process.hProcess);
      ::CloseHandle(process.hThread);
      pid_ = process.dwProcessId;
    }
  }
  // Lets the probe go and gives it up to ten seconds to end. The client is declared after the
  // temporary folder in the test, so this runs before that folder object is destroyed.
  ~HeldClient() {
    release();
    if (process_.valid()) ::WaitForSingleObject(process_.get(), 10000);
  }

  bool started() const { return process_.valid(); }
  DWORD pid() const { return pid_; }
  void release() { ::SetEvent(event_.get()); }
  // The exit code once it has ended on its own; nothing while it still runs.
  std::optional<DWORD> exit_code() const {
    DWORD code = 0;
    // A zero timeout only asks whether the process has ended. The exit code alone would not tell,
    // since a running process reports STILL_ACTIVE (259) as its code.
    if (::WaitForSingleObject(process_.get(), 0) != WAIT_OBJECT_0) return std::nullopt;
    ::GetExitCodeProcess(process_.get(), &code);
    return code;
  }

 private:
  ScopedHandle event_;
  ScopedHandle process_;
  DWORD pid_ = 0;
};

TEST(WaitForClientsToExitWinTest, WaitsForAClientStartedFromTheFolderUntilItExits) {
  test::TempFolder temp;
  const std::filesystem::path app_dir = temp.path() / "Orvane Kell";
  const std::filesystem::path executable = app_dir / "bin" / "Orvane Kell.exe";
  HeldClient client(executable);
  ASSERT_TRUE(client.started());

  // The image name of a process that has just started may not be readable at once.
  bool seen = false;
  // At most 100 pauses of 50 ms, so about five seconds before the test gives up.
  for (int attempt = 0; attempt < 100 && !seen; ++attempt) {
    seen = listed_with_image(ToolhelpProcessLister().list_processes(), client.pid(), executable);
    if (!seen) std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(seen);
  const std::vector<ProcessEntry> processes = ToolhelpProcessLister().list_processes();
  std::filesystem::path upper_case = app_dir;
  upper_case.replace_filename(L"ORVANE KELL");
  // The folder differs from the real one only in case and must still match.
  EXPECT_TRUE(any_client_running(processes, ::GetCurrentProcessId(), {upper_case}));
  // "Orvane" is a text prefix of "Orvane Kell" but not a parent folder of the executable, so
  // matching has to respect whole path components.
  EXPECT_FALSE(any_client_running(processes, ::GetCurrentProcessId(), {temp.path() / "Orvane"}));

  std::thread closer([&] {
    std::this_thread::sleep_for(1500ms);
    client.release();
  });
  const auto started = std::chrono::steady_clock::now();
  // No client runs from the first folder, so the wait has to look at the second one as well.
  const Result<void> waited = wait_for_clients_to_exit({temp.path() / "elsewhere", app_dir});
  const auto took = std::chrono::steady_clock::now() - started;
  closer.join();
  EXPECT_TRUE(waited);
  EXPECT_GE(took, 1500ms);
  EXPECT_LT(took, 10s);
  // It ended by itself: the wait never terminates a client.
  EXPECT_EQ(client.exit_code(), std::optional<DWORD>(0));
}

}  // namespace
}  // namespace setup
