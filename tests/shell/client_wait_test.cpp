/*
 * Tests the wait for running clients with a scripted process list and a clock that moves only when
 * told. The lister and the wait share that clock, so sleeping and slow snapshots both use up the
 * grace period. Each script says for how many snapshots a process stays visible, which fixes the
 * exact number of polls and sleeps to expect. A wait ends either when no matching process is
 * listed or when a snapshot still shows one after more than ninety seconds.
 */
#include "shell/client_wait.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace setup {
namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t kOwnPid = 42;

// A process that shows up in the first `alive_polls` snapshots and then is gone.
struct ScriptedProcess {
  std::uint32_t pid;
  std::optional<std::u16string> image_name;
  // With 3 the process is in snapshots one to three, and the fourth is the first without it.
  int alive_polls;
};

// Time moves only when the wait sleeps or a snapshot costs some, so ninety seconds of
// waiting pass in no time.
class FakeClock : public WaitClock {
 public:
  std::chrono::steady_clock::time_point now() override { return now_; }
  void sleep_for(std::chrono::milliseconds duration) override {
    // Pins the poll interval, on which the poll counts in the table depend.
    EXPECT_EQ(duration, 500ms);
    now_ += duration;
    ++sleeps;
  }
  void advance(std::chrono::milliseconds duration) { now_ += duration; }
  std::chrono::milliseconds elapsed() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(now_ - start_);
  }

  int sleeps = 0;

 private:
  // Has to be declared before now_, which is initialised from it.
  const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::time_point() + 1000h;
  std::chrono::steady_clock::time_point now_ = start_;
};

class ScriptedLister : public ProcessLister {
 public:
  ScriptedLister(std::vector<ScriptedProcess> processes, FakeClock& clock, std::chrono::milliseconds cost)
      : processes_(std::move(processes)), clock_(clock), cost_(cost) {}
  std::vector<ProcessEntry> list_processes() override {
    std::vector<ProcessEntry> snapshot;
    for (const ScriptedProcess& process : processes_) {
      // At this point `polls` is the number of earlier snapshots, so it must be raised only after
      // the loop.
      if (polls < process.alive_polls) snapshot.push_back({process.pid, process.image_name});
    }
    ++polls;
    // The cost is charged before the snapshot is returned, so the caller sees the time at which
    // listing finished.
    clock_.advance(cost_);
    return snapshot;
  }

  int polls = 0;

 private:
  std::vector<ScriptedProcess> processes_;
  FakeClock& clock_;
  std::chrono::milliseconds cost_;
};

// Far above the 182 polls of the longest wait, so such a process never disappears.
constexpr int kForever = 1'000'000;
const std::u16string kClient = u"C:\\OrvaneKell\\Orvane Kell\\Orvane Kell.exe";

// A process is waited for when its image lies below one of the folders, ignoring letter case. The
// folder's own path, a sibling such as C:\Games2, the setup's own pid and names that are missing
// or malformed do not count.
TEST(WaitForClientsToExitTest, PollsUntilClientsAreGoneOrTheGracePeriodEnds) {
  struct Row {
    const char* name;
    std::vector<std::filesystem::path> folders;
    std::vector<ScriptedProcess> processes;
    std::chrono::milliseconds snapshot_cost;
    bool succeeds;
    int polls;
  };
  const std::vector<std::filesystem::path> app_dir = {"C:\\OrvaneKell\\Orvane Kell"};
  // With free snapshots, poll n happens at (n - 1) * 500 ms. A client visible for 21 polls is last
  // seen at 10 s and missed at poll 22; poll 181 falls on exactly 90 s, which is still allowed, so
  // giving up takes poll 182. With snapshots of 1500 ms a round takes 2 s: poll 45 ends at 89.5 s
  // and poll 46 at 91.5 s, which is past the limit.
  const Row rows[] = {
      {"nothing running", app_dir, {}, 0ms, true, 1},
      {"unrelated processes", app_dir, {{7, u"C:\\Windows\\explorer.exe", kForever}}, 0ms, true, 1},
      {"client closed after three polls", app_dir, {{7, kClient, 3}}, 0ms, true, 4},
      // Closed ten seconds into the wait: noticed at the next poll.
      {"client closed after ten seconds", app_dir, {{7, kClient, 21}}, 0ms, true, 22},
      {"client seen last at exactly ninety seconds", app_dir, {{7, kClient, 181}}, 0ms, true, 182},
      {"client outlasts the grace period", app_dir, {{7, kClient, kForever}}, 0ms, false, 182},
      {"slow snapshots count toward the grace period", app_dir, {{7, kClient, kForever}}, 1500ms, false, 46},
      {"the last of two clients decides",
       app_dir,
       {{7, kClient, 2}, {8, u"C:\\OrvaneKell\\Orvane Kell\\bin\\helper.exe", 5}},
       0ms,
       true,
       6},
      {"own process is never waited for", app_dir, {{kOwnPid, kClient, kForever}}, 0ms, true, 1},
      {"letter case differs", app_dir, {{7, u"c:\\ORVANEKELL\\orvane kell\\ORVANE KELL.EXE", 2}}, 0ms, true, 3},
      {"setup copy beside the client folder",
       app_dir,
       {{7, u"C:\\OrvaneKell\\OrvaneKellSetup.exe", kForever}},
       0ms,
       true,
       1},
      {"sibling folder with a longer name",
       {"C:\\Games"},
       {{7, u"C:\\Games2\\Orvane Kell.exe", kForever}},
       0ms,
       true,
       1},
      {"the folder's own path", {"C:\\Games"}, {{7, u"C:\\Games", kForever}}, 0ms, true, 1},
      {"legacy folder after the client folder",
       {"C:\\OrvaneKell\\Orvane Kell", "C:\\Users\\u\\AppData\\Local\\Programs\\orvane-client"},
       {{7, u"C:\\Users\\u\\AppData\\Local\\Programs\\orvane-client\\OrvaneClient.exe", 4}},
       0ms,
       true,
       5},
      {"unreadable image name", app_dir, {{7, std::nullopt, kForever}}, 0ms, true, 1},
      {"image name with an unpaired surrogate",
       app_dir,
       {{7, u"C:\\OrvaneKell\\Orvane Kell\\\xD800.exe", kForever}},
       0ms,
       true,
       1},
      {"no folders", {}, {{7, kClient, kForever}}, 0ms, true, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Both objects keep counters, so each row needs its own pair.
    FakeClock clock;
    ScriptedLister lister(row.processes, clock, row.snapshot_cost);
    const Result<void> result = wait_for_clients_to_exit(row.folders, kOwnPid, lister, clock);
    EXPECT_EQ(result.has_value(), row.succeeds);
    if (!result) {
      EXPECT_EQ(result.error(), SetupError(SetupErrorKind::application_running));
    }
    EXPECT_EQ(lister.polls, row.polls);
    // There is one sleep between two polls and none after the last, whether the wait succeeds or
    // gives up.
    EXPECT_EQ(clock.sleeps, row.polls - 1);
  }
}

TEST(WaitForClientsToExitTest, GivesUpOnlyAfterMoreThanNinetySeconds) {
  FakeClock clock;
  ScriptedLister lister({{7, kClient, kForever}}, clock, 0ms);
  ASSERT_FALSE(wait_for_clients_to_exit({"C:\\OrvaneKell\\Orvane Kell"}, kOwnPid, lister, clock));
  // The check at 90000 ms is not yet over the limit, so one more sleep follows: 181 sleeps of 500
  // ms.
  EXPECT_EQ(clock.elapsed(), 90500ms);
}

}  // namespace
}  // namespace setup
