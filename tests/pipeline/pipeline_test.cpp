/*
 * Runs run_pipeline against scripted steps and checks the order of its calls, the log lines it
 * writes and the error it returns. The steps and the lock they hand out write to one list of
 * calls, so the place of "release" in it shows what ran while the root was held. A run fetches the
 * manifest, checks the version, resolves and locks the root, then resolves and checks again under
 * the lock before it logs and installs. Answers must be scripted before the run starts, as the
 * steps read them while it goes on.
 */
#include "pipeline/pipeline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>

#include "common/utf.h"
#include "support/scripted_lock.h"

namespace setup {
namespace {

// Stand-in steps: each answers from a scripted result and records that it ran.
class ScriptedSteps final : public PipelineSteps {
 public:
  // The lock writes its "release" here too, so steps listed between a "lock" entry and the next
  // "release" ran with that root held.
  std::vector<std::string> calls;
  std::vector<std::pair<std::filesystem::path, std::string>> log_lines;
  // Overwritten by each call, so after a full run it holds what was passed under the lock, not
  // before it.
  std::optional<std::filesystem::path> root_asked_for;

  // An error set in one of these makes its step fail, after the step has put itself in calls; so a
  // failed step is still seen as the last one tried.
  std::optional<SetupError> manifest_error;
  std::optional<SetupError> downgrade_error;
  int downgrade_checks = 0;
  // Number of the first check, counted from 1, that downgrade_error applies to. With 2 the check
  // before the lock passes and the one under the lock refuses.
  int refuse_from_check = 1;
  std::optional<SetupError> root_error;
  std::optional<SetupError> lock_error;
  std::optional<SetupError> transaction_error;
  // What resolve_install_root answers, in turn; the last answer stays. None: the explicit
  // root, or C:\OrvaneKell.
  std::deque<Result<std::filesystem::path>> roots;
  // What the stop check answered while the lock was awaited.
  bool stopped_while_waiting = false;
  // The lock is found held (the run is told it waits) before it is taken or fails.
  bool lock_held_first = false;

  Result<ReleaseManifest> fetch_and_verify_manifest(const ReleaseConfig&) override {
    calls.push_back("manifest");
    if (manifest_error) return std::unexpected(*manifest_error);
    ReleaseManifest manifest;
    // This version and the address below come back in the expected calls and log lines, so a
    // change here has to be made there too.
    manifest.version = "2.4.0";
    manifest.archive_url = *parse_url("https://releases.example/patches/platform/win-x64/builds/2.4.0.zip");
    manifest.archive_sha256 = std::string(64, 'a');
    manifest.archive_size = 1234;
    return manifest;
  }
  Result<void> check_downgrade(std::string_view offered) override {
    calls.push_back("downgrade " + std::string(offered));
    ++downgrade_checks;
    // The counter was raised just above, so the first call compares as 1 and a refusal set without
    // refuse_from_check comes at once.
    if (downgrade_error && downgrade_checks >= refuse_from_check) return std::unexpected(*downgrade_error);
    return {};
  }
  Result<std::filesystem::path> resolve_install_root(
      const std::optional<std::filesystem::path>& explicit_root) override {
    calls.push_back("root");
    root_asked_for = explicit_root;
    // Wins over roots and fails every call. To fail the second call alone, put the error in roots
    // behind a good path.
    if (root_error) return std::unexpected(*root_error);
    if (roots.empty()) return explicit_root.value_or(path_from_text("C:\\OrvaneKell"));
    Result<std::filesystem::path> answer = roots.front();
    // Dropping an answer only while another follows keeps the last one for later calls: with Old
    // and New queued, three calls get Old, New, New.
    if (roots.size() > 1) roots.pop_front();
    return answer;
  }
  Result<RootLock> lock_install_root(const std::filesystem::path& root, const StopFn& stop,
                                     const std::function<void()>& on_waiting) override {
    calls.push_back("lock " + path_text(root));
    // Told before the error is looked at, so a wait can end either way: with the lock taken, or
    // with root_busy or cancelled.
    if (lock_held_first) on_waiting();
    if (lock_error) return std::unexpected(*lock_error);
    // The answer is stored and not acted on. A stop therefore does not end the run here, and the
    // transaction gets to ask for itself.
    stopped_while_waiting = stop();
    return test::journaled_root_lock(calls);
  }
  void append_setup_log(const std::filesystem::path& log_file, std::string_view text) override {
    calls.push_back("log");
    log_lines.emplace_back(log_file, std::string(text));
  }
  Result<InstallOutcome> run_install_transaction(const ReleaseConfig&, const ReleaseManifest& manifest,
                                                 const InstallLayout& layout, const ReportFn& report,
                                                 const StopFn& stop) override {
    calls.push_back("transaction");
    // Comes before the stop check and the scripted error, so downloading is among the recorded
    // stages of each run that got this far, failed or not.
    report(SetupStage::downloading, 1, 2);
    if (stop()) return fail(SetupErrorKind::cancelled);
    if (transaction_error) return std::unexpected(*transaction_error);
    // Hands back the layout it was given, which lets a test see from the outcome which root the
    // pipeline settled on.
    return InstallOutcome{manifest.version, layout};
  }
};

// Without custom directory mode no explicit root is set, and the scripted steps fall back to their
// default path.
ReleaseConfig test_config(bool custom_directory_mode = false) {
  ReleaseConfig config;
  config.manifest_url = *parse_url("https://releases.example/patches/platform/win-x64/latest.json");
  config.custom_directory_mode = custom_directory_mode;
  if (custom_directory_mode) config.explicit_root = path_from_text("D:\\Games");
  return config;
}

// Keeps the stages and drops both progress numbers. The returned function holds a pointer to this
// object, so the recorder has to outlive the run that reports to it.
struct Recorder {
  std::vector<SetupStage> stages;
  ReportFn report() {
    return [this](SetupStage stage, std::uint64_t, std::uint64_t) { stages.push_back(stage); };
  }
};

const StopFn kNeverStop = [] { return false; };

TEST(RunPipelineTest, SuccessRunsEveryStepInOrderAndLogsTwoLines) {
  ScriptedSteps steps;
  Recorder recorder;
  auto outcome = run_pipeline(test_config(), recorder.report(), kNeverStop, steps);
  ASSERT_TRUE(outcome) << outcome.error().text();
  // Root and version are asked for twice because another setup may have changed both while this
  // one waited for the lock. "release" stands last: the closing log line is written with the root
  // still held.
  EXPECT_EQ(steps.calls, (std::vector<std::string>{"manifest", "downgrade 2.4.0", "root", "lock C:\\OrvaneKell", "root",
                                                   "downgrade 2.4.0", "log", "transaction", "log", "release"}));
  // The first stage comes from the pipeline itself, the second from the scripted transaction.
  EXPECT_EQ(recorder.stages, (std::vector<SetupStage>{SetupStage::checking, SetupStage::downloading}));
  EXPECT_EQ(steps.root_asked_for, std::nullopt);

  const InstallLayout layout = layout_for_root(path_from_text("C:\\OrvaneKell"));
  ASSERT_EQ(steps.log_lines.size(), 2u);
  EXPECT_EQ(steps.log_lines[0].first, layout.log_file);
  EXPECT_EQ(steps.log_lines[0].second,
            "install 2.4.0 from "
            "https://releases.example/patches/platform/win-x64/builds/2.4.0.zip"
            " feed https://releases.example/patches/platform/win-x64/latest.json");
  EXPECT_EQ(steps.log_lines[1], std::make_pair(layout.log_file, std::string("installed 2.4.0")));
  EXPECT_EQ(outcome->version, "2.4.0");
  EXPECT_EQ(outcome->layout, layout);
}

// The log file belongs to a root's layout, so until the root is confirmed under the lock these
// failures go to the caller alone. A run that finds the root held is different: it does log, as a
// later test shows. Rows that got the lock must still end with "release".
TEST(RunPipelineTest, FailuresBeforeTheRootIsSettledAndLockedEndTheRunWithoutALogLine) {
  struct Row {
    const char* name;
    void (*script)(ScriptedSteps&);
    SetupErrorKind kind;
    std::vector<std::string> calls;
  };
  const Row rows[] = {
      {"manifest",
       [](ScriptedSteps& s) { s.manifest_error = SetupError(SetupErrorKind::network, "http 503"); },
       SetupErrorKind::network,
       {"manifest"}},
      {"downgrade",
       [](ScriptedSteps& s) { s.downgrade_error = SetupError::downgrade("2.5.0", "2.4.0"); },
       SetupErrorKind::downgrade,
       {"manifest", "downgrade 2.4.0"}},
      {"root",
       [](ScriptedSteps& s) { s.root_error = SetupError(SetupErrorKind::root_untrusted); },
       SetupErrorKind::root_untrusted,
       {"manifest", "downgrade 2.4.0", "root"}},
      {"the lock cannot be had",
       [](ScriptedSteps& s) { s.lock_error = SetupError(SetupErrorKind::file_system, "access denied"); },
       SetupErrorKind::file_system,
       {"manifest", "downgrade 2.4.0", "root", "lock C:\\OrvaneKell"}},
      {"stopped while waiting",
       [](ScriptedSteps& s) { s.lock_error = SetupError(SetupErrorKind::cancelled); },
       SetupErrorKind::cancelled,
       {"manifest", "downgrade 2.4.0", "root", "lock C:\\OrvaneKell"}},
      {"the root is gone under the lock",
       [](ScriptedSteps& s) {
         // The first answer is used before the lock and the second under it, so the lock is
         // already held when the run fails and has to be given back.
         s.roots = {path_from_text("C:\\OrvaneKell"), fail(SetupErrorKind::root_unavailable)};
       },
       SetupErrorKind::root_unavailable,
       {"manifest", "downgrade 2.4.0", "root", "lock C:\\OrvaneKell", "root", "release"}},
      {"a newer version was installed while waiting",
       [](ScriptedSteps& s) {
         s.downgrade_error = SetupError::downgrade("2.5.0", "2.4.0");
         // Leaves the first check to pass, so the refusal can only come from the one made under
         // the lock.
         s.refuse_from_check = 2;
       },
       SetupErrorKind::downgrade,
       {"manifest", "downgrade 2.4.0", "root", "lock C:\\OrvaneKell", "root", "downgrade 2.4.0", "release"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ScriptedSteps steps;
    row.script(steps);
    Recorder recorder;
    auto outcome = run_pipeline(test_config(), recorder.report(), kNeverStop, steps);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().kind(), row.kind);
    EXPECT_EQ(steps.calls, row.calls);
    EXPECT_TRUE(steps.log_lines.empty());
    // None of the rows reaches the transaction, so its downloading stage must be absent.
    EXPECT_EQ(recorder.stages, std::vector<SetupStage>{SetupStage::checking});
  }
}

TEST(RunPipelineTest, CustomDirectoryModeSkipsTheVersionGuardAndUsesTheFixedRoot) {
  ScriptedSteps steps;
  steps.downgrade_error = SetupError::downgrade("9.0.0", "2.4.0");  // would refuse if asked
  Recorder recorder;
  auto outcome = run_pipeline(test_config(true), recorder.report(), kNeverStop, steps);
  ASSERT_TRUE(outcome);
  // Both version checks are gone, the one before the lock and the one under it, while the root is
  // still resolved twice.
  EXPECT_EQ(steps.calls, (std::vector<std::string>{"manifest", "root", "lock D:\\Games", "root", "log", "transaction",
                                                   "log", "release"}));
  EXPECT_EQ(steps.root_asked_for, path_from_text("D:\\Games"));
  EXPECT_EQ(steps.log_lines[0].first, layout_for_root(path_from_text("D:\\Games")).log_file);
}

// The closing line is "failed " and the error's text, with the detail in brackets if there is one.
// The caller gets the same error back.
TEST(RunPipelineTest, TransactionFailureIsLoggedWithTheErrorText) {
  struct Row {
    SetupError error;
    const char* line;
  };
  const Row rows[] = {
      {SetupError(SetupErrorKind::network, "http 503"), "failed error.setup.network (http 503)"},
      {SetupError(SetupErrorKind::application_running), "failed error.setup.application_running"},
  };
  for (const Row& row : rows) {
    ScriptedSteps steps;
    steps.transaction_error = row.error;
    Recorder recorder;
    auto outcome = run_pipeline(test_config(), recorder.report(), kNeverStop, steps);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), row.error);
    // The first line is the install line, written before the transaction; the second tells how it
    // ended.
    ASSERT_EQ(steps.log_lines.size(), 2u);
    EXPECT_EQ(steps.log_lines[1].second, row.line);
  }
}

TEST(RunPipelineTest, TheRootIsLockedFromTheFirstLogLineToTheLastWhateverTheOutcome) {
  const std::optional<SetupError> outcomes[] = {std::nullopt, SetupError(SetupErrorKind::network, "http 503"),
                                                SetupError(SetupErrorKind::cancelled)};
  for (const std::optional<SetupError>& error : outcomes) {
    ScriptedSteps steps;
    steps.transaction_error = error;
    Recorder recorder;
    auto outcome = run_pipeline(test_config(), recorder.report(), kNeverStop, steps);
    EXPECT_EQ(outcome.has_value(), !error.has_value());
    // A run that gets as far as the transaction makes ten calls here, so stepping back five stays
    // inside the list. The tail starts with the version check under the lock, the last step before
    // the first log line.
    const std::vector<std::string> tail(steps.calls.end() - 5, steps.calls.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"downgrade 2.4.0", "log", "transaction", "log", "release"}));
  }
}

TEST(RunPipelineTest, ARootThatChangedWhileWaitingIsLockedInstead) {
  // The run that held the lock registered another root, or removed this one so that the
  // next candidate is taken.
  ScriptedSteps steps;
  // Old is locked, but the second answer is New, so Old is released before New is locked. New is
  // then resolved once more, and as the last answer stays it is confirmed. The second version
  // check waits until then, and nothing is logged for Old.
  steps.roots = {path_from_text("C:\\Old"), path_from_text("C:\\New")};
  Recorder recorder;
  auto outcome = run_pipeline(test_config(), recorder.report(), kNeverStop, steps);
  ASSERT_TRUE(outcome);
  EXPECT_EQ(steps.calls, (std::vector<std::string>{"manifest", "downgrade 2.4.0", "root", "lock C:\\Old", "root",
                                                   "release", "lock C:\\New", "root", "downgrade 2.4.0", "log",
                                                   "transaction", "log", "release"}));
  EXPECT_EQ(steps.log_lines[0].first, layout_for_root(path_from_text("C:\\New")).log_file);
  EXPECT_EQ(outcome->layout.root, path_from_text("C:\\New"));
}

TEST(RunPipelineTest, ARootSpelledOtherwiseUnderTheLockIsTheSameRoot) {
  ScriptedSteps steps;
  // The spellings differ in case, slashes and a closing slash but name one Windows path. Compared
  // as texts they would look like a changed root, and the run would release and lock again, giving
  // two releases instead of one.
  steps.roots = {path_from_text("C:\\OrvaneKell"), path_from_text("c:/orvanekell/")};
  Recorder recorder;
  ASSERT_TRUE(run_pipeline(test_config(), recorder.report(), kNeverStop, steps));
  EXPECT_EQ(std::count(steps.calls.begin(), steps.calls.end(), "release"), 1);
}

TEST(RunPipelineTest, StopCheckReachesTheLockAndTheTransaction) {
  ScriptedSteps steps;
  Recorder recorder;
  // The scripted lock is taken although the stop check says true, so it is the transaction that
  // answers cancelled. By then the root is locked, which is why this cancellation has a log line.
  auto outcome = run_pipeline(
      test_config(), recorder.report(), [] { return true; }, steps);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().kind(), SetupErrorKind::cancelled);
  EXPECT_TRUE(steps.stopped_while_waiting);
  EXPECT_EQ(steps.log_lines.back().second, "failed error.setup.cancelled");
}

TEST(RunPipelineTest, ARunThatFindsTheRootHeldSaysSoInTheRootsLogAndToItsWatcher) {
  const InstallLayout layout = layout_for_root(path_from_text("C:\\OrvaneKell"));
  struct Row {
    const char* name;
    std::optional<SetupError> lock_error;
    // Beginnings of the expected lines: "install 2.4.0 from" matches a line that goes on with the
    // archive and feed addresses.
    std::vector<std::string> lines;
  };
  const Row rows[] = {
      {"the other setup ends",
       std::nullopt,
       {"waiting for another setup on C:\\OrvaneKell", "install 2.4.0 from", "installed 2.4.0"}},
      {"it holds the root past the limit",
       SetupError(SetupErrorKind::root_busy),
       {"waiting for another setup on C:\\OrvaneKell", "failed error.setup.root_busy"}},
      {"stopped while waiting",
       SetupError(SetupErrorKind::cancelled),
       {"waiting for another setup on C:\\OrvaneKell", "failed error.setup.cancelled"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ScriptedSteps steps;
    // The waiting line is logged before the lock is had, so a run that never gets it still leaves
    // two lines, the wait and its failure.
    steps.lock_held_first = true;
    steps.lock_error = row.lock_error;
    std::vector<bool> told;
    Recorder recorder;
    auto outcome = run_pipeline(test_config(), recorder.report(), kNeverStop, steps,
                                [&](bool waiting) { told.push_back(waiting); });
    EXPECT_EQ(outcome.has_value(), !row.lock_error.has_value());
    // Stops the test on a different count, since the loop below indexes both lists by the expected
    // one.
    ASSERT_EQ(steps.log_lines.size(), row.lines.size());
    for (std::size_t i = 0; i < row.lines.size(); ++i) {
      EXPECT_EQ(steps.log_lines[i].first, layout.log_file);
      EXPECT_TRUE(steps.log_lines[i].second.starts_with(row.lines[i])) << steps.log_lines[i].second;
    }
    // Told it waits, then that it no longer does before the transaction starts or the run
    // ends, so that a retry starts without the notice.
    EXPECT_EQ(told, (std::vector<bool>{true, false}));
  }
}

TEST(RunPipelineTest, ARunThatNeverWaitsTellsNothing) {
  ScriptedSteps steps;
  Recorder recorder;
  int told = 0;
  // With the lock free at once, not even the closing false is sent, so a watcher must not count on
  // being called.
  ASSERT_TRUE(run_pipeline(test_config(), recorder.report(), kNeverStop, steps, [&](bool) { ++told; }));
  EXPECT_EQ(told, 0);
}

}  // namespace
}  // namespace setup
