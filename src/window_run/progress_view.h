#pragma once

#include <functional>
#include <memory>

#include "download/transfer_meter.h"
#include "startup/setup_state.h"

namespace setup {

// The window's view of a run's progress: stage, done, total and speed go into the shared
// state's view fields in one hold of the main lock, then the window is told.
class StateProgressView final : public ProgressView {
 public:
  using Notify = std::function<void(SetupState&)>;

  // `notify` is post_state_changed in the product.
  StateProgressView(std::shared_ptr<SetupState> state, Notify notify)
      : state_(std::move(state)), notify_(std::move(notify)) {}

  void show(SetupStage stage, std::uint64_t done, std::uint64_t total, double speed) override;

 private:
  const std::shared_ptr<SetupState> state_;
  const Notify notify_;
};

}  // namespace setup
