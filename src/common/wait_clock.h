#pragma once

#include <chrono>

namespace setup {

// The clock of the setup's waits (for running clients, for an uninstaller): the monotonic
// time and a pause, so tests can run a 90-second rule in milliseconds.
class WaitClock {
 public:
  virtual ~WaitClock() = default;
  virtual std::chrono::steady_clock::time_point now() = 0;
  virtual void sleep_for(std::chrono::milliseconds duration) = 0;
};

// The monotonic clock and a real pause.
class SteadyWaitClock final : public WaitClock {
 public:
  std::chrono::steady_clock::time_point now() override { return std::chrono::steady_clock::now(); }
  void sleep_for(std::chrono::milliseconds duration) override;
};

}  // namespace setup
