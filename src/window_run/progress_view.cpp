#include "window_run/progress_view.h"

namespace setup {

void StateProgressView::show(SetupStage stage, std::uint64_t done, std::uint64_t total, double speed) {
  state_->view.with([&](SetupView& view) {
    view.stage = stage;
    view.done = done;
    view.total = total;
    view.speed = speed;
  });
  // Told after the lock is let go, and even when it was broken: the window reads what it can.
  notify_(*state_);
}

}  // namespace setup
