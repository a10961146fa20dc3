#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "common/setup_types.h"
#include "startup/setup_state.h"

namespace setup {

// The progress sink of one window-mode run: every stage change and byte count of the
// worker goes through it. It smooths the download speed and publishes stage, done, total
// and speed into the shared state, then tells the window.
//
// Speed: the first downloading report of a transfer (or one whose count went backwards,
// a server starting over) takes a sample and publishes 0; later reports at least 0.2 s
// after the last sample move the estimate a quarter of the way to the rate since that
// sample (the first measured rate is taken whole). Any other stage publishes 0 and ends
// the transfer's sampling.
class TransferMeter {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  using Notify = std::function<void(SetupState&)>;

  // `notify` is post_state_changed in the product; the clock is the steady clock unless a
  // test brings its own.
  TransferMeter(std::shared_ptr<SetupState> state, Notify notify, Clock clock = std::chrono::steady_clock::now);

  // Never fails and never blocks on the window; called from the worker thread only.
  void report(SetupStage stage, std::uint64_t done, std::uint64_t total);

  // The meter as a run's ReportFn.
  ReportFn sink() {
    return [this](SetupStage stage, std::uint64_t done, std::uint64_t total) { report(stage, done, total); };
  }

 private:
  double speed_for(SetupStage stage, std::uint64_t done);

  const std::shared_ptr<SetupState> state_;
  const Notify notify_;
  const Clock clock_;
  const std::chrono::steady_clock::time_point started_;

  std::mutex lock_;
  bool has_sample_ = false;
  double sample_time_ = 0.0;
  std::uint64_t sample_bytes_ = 0;
  double smoothed_speed_ = 0.0;
};

}  // namespace setup
