#pragma once

#include "startup/options.h"

namespace setup {

// The window mode once this start is the session's setup window: the shared state, the
// window and its message loop, the worker runs it starts, and at the end the client that
// was there before started again when an update did not finish. COM is initialised on the
// calling thread, which has started decoding the first frame's pictures ahead.
void run_window(const SetupOptions& options);

}  // namespace setup
