// The window's view of a run's progress: the view fields the meter publishes, and the
// window told each time, even when the state's lock is broken.
#include "window_run/progress_view.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace setup {
namespace {

std::shared_ptr<SetupState> checking_state() {
  SetupView view = initial_view("C:/OrvaneKell", false);
  view.screen = SetupScreen::Progress;
  return std::make_shared<SetupState>(std::chrono::steady_clock::time_point{}, WorkerEntry{}, view, true,
                                      LocaleTable());
}

TEST(StateProgressViewTest, WritesStageFiguresAndSpeedThenTellsTheWindow) {
  auto state = checking_state();
  int told = 0;
  StateProgressView view(state, [&](SetupState& told_state) {
    EXPECT_EQ(&told_state, state.get());
    ++told;
  });
  view.show(SetupStage::downloading, 300, 900, 12.5);
  const SetupView shown = *snapshot(*state);
  EXPECT_EQ(shown.stage, SetupStage::downloading);
  EXPECT_EQ(shown.done, 300u);
  EXPECT_EQ(shown.total, 900u);
  EXPECT_EQ(shown.speed, 12.5);
  EXPECT_EQ(shown.screen, SetupScreen::Progress);
  EXPECT_EQ(told, 1);
}

TEST(StateProgressViewTest, ABrokenStateLockNeverStopsTheWorker) {
  auto state = checking_state();
  int told = 0;
  StateProgressView view(state, [&](SetupState&) { ++told; });
  EXPECT_THROW(state->view.with([](SetupView&) { throw std::runtime_error("broken"); }), std::runtime_error);
  view.show(SetupStage::downloading, 0, 100, 0.0);
  view.show(SetupStage::downloading, 50, 100, 1.0);
  EXPECT_EQ(told, 2);
  EXPECT_FALSE(snapshot(*state));
}

}  // namespace
}  // namespace setup
