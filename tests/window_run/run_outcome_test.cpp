/*
 * Checks what the end of a run, or a wait for another setup, leaves in the view the window reads,
 * and whether the window is to be told. Each test starts from a state in mid-download, calls one
 * store function and compares a snapshot of the view. The returned flag and the stored view are
 * checked separately, because a broken lock makes them part ways.
 */
#include "window_run/run_outcome.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace setup {
namespace {

// The figures are nonzero on purpose: a store that reset them would fail the tests that expect
// 300, 900 and 12.5 afterwards.
std::shared_ptr<SetupState> progress_state() {
  SetupView view = initial_view("C:/Proposed/OrvaneKell", false);
  view.screen = SetupScreen::Progress;
  view.stage = SetupStage::downloading;
  view.done = 300;
  view.total = 900;
  view.speed = 12.5;
  return std::make_shared<SetupState>(std::chrono::steady_clock::now(), WorkerEntry{}, view, true, LocaleTable());
}

TEST(StoreRunResultTest, SuccessShowsTheDoneScreenWithTheRootActuallyUsed) {
  auto state = progress_state();
  // This root differs from the C:/Proposed one in the starting view, so a store that left the
  // proposed location in place would fail here.
  const InstallOutcome outcome{"2.0.0", layout_for_root("D:/Games/OrvaneKell")};
  EXPECT_TRUE(store_run_result(*state, outcome));
  const SetupView view = *snapshot(*state);
  EXPECT_EQ(view.screen, SetupScreen::Done);
  EXPECT_EQ(view.stage, SetupStage::finished);
  EXPECT_EQ(view.install_location, outcome.layout.root);
  EXPECT_EQ(view.client_exe, outcome.layout.app_exe);
}

TEST(StoreRunResultTest, FailuresStoreKeyCodeAndScreenAndKeepTheFigures) {
  struct Case {
    SetupErrorKind kind;
    const char* key;
    const char* code;
    SetupScreen screen;
  };
  for (const Case& c : std::vector<Case>{
           {SetupErrorKind::network, "error.network", "error.setup.network", SetupScreen::RetryableError},
           {SetupErrorKind::root_busy, "error.busy", "error.setup.root_busy", SetupScreen::RetryableError},
           {SetupErrorKind::signature_invalid, "error.untrusted", "error.setup.signature_invalid",
            SetupScreen::RetryableError},
           {SetupErrorKind::downgrade, "error.downgrade", "error.setup.downgrade", SetupScreen::FinalError},
           {SetupErrorKind::root_untrusted, "error.rootUntrusted", "error.setup.root_untrusted",
            SetupScreen::FinalError},
           {SetupErrorKind::application_running, "error.running", "error.setup.application_running",
            SetupScreen::RetryableError},
       }) {
    // A fresh state per case, so the key and code stored by one failure cannot satisfy the next
    // case.
    auto state = progress_state();
    EXPECT_TRUE(store_run_result(*state, fail(c.kind, "detail")));
    const SetupView view = *snapshot(*state);
    EXPECT_EQ(view.error_ui_key, c.key);
    EXPECT_EQ(view.error_code, c.code);
    EXPECT_EQ(view.screen, c.screen);
    EXPECT_EQ(view.stage, SetupStage::downloading);
    EXPECT_EQ(view.done, 300u);
    EXPECT_EQ(view.total, 900u);
    EXPECT_EQ(view.speed, 12.5);
  }
}

TEST(StoreRunResultTest, ACancelledRunChangesNothingAndTellsNobody) {
  auto state = progress_state();
  // The whole view is kept for comparison, so a change to any compared field shows up, not just
  // one to the error fields.
  const SetupView before = *snapshot(*state);
  EXPECT_FALSE(store_run_result(*state, fail(SetupErrorKind::cancelled)));
  EXPECT_EQ(*snapshot(*state), before);
}

TEST(StoreRunResultTest, ABrokenLockSkipsTheWriteButStillTellsTheWindow) {
  auto state = progress_state();
  try {
    // Throwing while the view is held breaks its lock for good; the int is caught here so the test
    // can go on.
    state->view.with([](SetupView&) { throw 1; });
  } catch (int) {
  }
  EXPECT_TRUE(store_run_result(*state, fail(SetupErrorKind::network)));
  EXPECT_FALSE(snapshot(*state));
}

TEST(StoreWaitingTest, TheWindowIsToldOnlyWhenTheNoticeChanges) {
  auto state = progress_state();
  const SetupView before = *snapshot(*state);
  EXPECT_TRUE(store_waiting(*state, true));
  EXPECT_TRUE(snapshot(*state)->waiting_for_other_setup);
  // Repeating the same notice returns false, so a caller that polls does not wake the window each
  // time.
  EXPECT_FALSE(store_waiting(*state, true));
  EXPECT_TRUE(store_waiting(*state, false));
  // Raising and clearing the notice leaves the rest of the view as it was.
  EXPECT_EQ(*snapshot(*state), before);
}

}  // namespace
}  // namespace setup
