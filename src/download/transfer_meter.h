#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "common/setup_types.h"

namespace setup {

// Where a transfer meter publishes what it measured: in window mode, the view the window
// paints from (the window run implements it).
class ProgressView {
 public:
  virtual ~ProgressView() = default;
  // Called from the worker thread only; never fails and never blocks on the window.
  virtual void show(SetupStage stage, std::uint64_t done, std::uint64_t total, double speed) = 0;
};

// The progress sink of one window-mode run: every stage change and byte count of the
// worker goes through it. It smooths the download speed and publishes stage, done, total
// and speed to its view.
//
// Speed: the first downloading report of a transfer (or one whose count went backwards,
// a server starting over) takes a sample and publishes 0; later reports at least 0.2 s
// after the last sample move the estimate a quarter of the way to the rate since that
// sample (the first measured rate is taken whole). Any other stage publishes 0 and ends
// the transfer's sampling.
class TransferMeter {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  // The clock is the steady clock unless a test brings its own. The view outlives the meter.
  explicit TransferMeter(ProgressView& view, Clock clock = std::chrono::steady_clock::now);

  // Never fails and never blocks on the window; called from the worker thread only.
  void report(SetupStage stage, std::uint64_t done, std::uint64_t total);

  // The meter as a run's ReportFn.
  ReportFn sink() {
    return [this](SetupStage stage, std::uint64_t done, std::uint64_t total) { report(stage, done, total); };
  }

 private:
  double speed_for(SetupStage stage, std::uint64_t done);

  ProgressView& view_;
  const Clock clock_;
  const std::chrono::steady_clock::time_point started_;

  std::mutex lock_;
  bool has_sample_ = false;
  double sample_time_ = 0.0;
  std::uint64_t sample_bytes_ = 0;
  double smoothed_speed_ = 0.0;
};

}  // namespace setup
