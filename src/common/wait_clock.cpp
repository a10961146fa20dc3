/*
 * Pauses the calling thread for at least the given duration.
 */
#include "common/wait_clock.h"

#include <thread>

namespace setup {

void SteadyWaitClock::sleep_for(std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); }

}  // namespace setup
