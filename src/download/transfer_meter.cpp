/*
 * Turns the worker's byte counts into a smoothed download speed and passes both on to a view,
 * keeping the last sample and the estimate under a lock.
 */
#include "download/transfer_meter.h"

namespace setup {
namespace {

constexpr double kMinimumSampleGap = 0.2;  // seconds
constexpr double kSmoothing = 0.25;

}  // namespace

// clock_ is declared before started_, so it is already in place when it is called here.
TransferMeter::TransferMeter(ProgressView& view, Clock clock)
    : view_(view), clock_(std::move(clock)), started_(clock_()) {}

double TransferMeter::speed_for(SetupStage stage, std::uint64_t done) {
  const std::lock_guard hold(lock_);
  if (stage != SetupStage::downloading) {
    has_sample_ = false;
    return 0.0;
  }
  const double now = std::chrono::duration<double>(clock_() - started_).count();
  if (has_sample_ && done >= sample_bytes_) {
    const double elapsed = now - sample_time_;
    if (elapsed >= kMinimumSampleGap) {
      const double rate = static_cast<double>(done - sample_bytes_) / elapsed;
      // With an estimate of 100 and a new rate of 200 the result is 100 + 0.25 * 100 = 125.
      smoothed_speed_ = smoothed_speed_ > 0.0 ? smoothed_speed_ + kSmoothing * (rate - smoothed_speed_) : rate;
      sample_time_ = now;
      sample_bytes_ = done;
    }
  } else {
    sample_time_ = now;
    sample_bytes_ = done;
    smoothed_speed_ = 0.0;
  }
  has_sample_ = true;
  return smoothed_speed_;
}

void TransferMeter::report(SetupStage stage, std::uint64_t done, std::uint64_t total) {
  // The meter's own lock is released before the view takes any of its own: never both at once.
  const double speed = speed_for(stage, done);
  view_.show(stage, done, total, speed);
}

}  // namespace setup
