#pragma once

#include "startup/options.h"

namespace setup {

// Joins to a run of the given mode what only the development twin carries (src/dev: the
// kill switch of the interrupted-install tests for silent runs, the paint log of the
// window tests and benchmark for windowed ones). The product's link holds the empty
// version (product_extras.cpp); the twin's holds src/dev's in its place.
void join_development_extras(RunMode mode);

}  // namespace setup
