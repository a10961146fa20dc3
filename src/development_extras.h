#pragma once

#include "startup/options.h"

namespace setup {

// Joins to a run of the given mode what only the development twin carries (src/dev): the
// kill switch of the interrupted-install and interrupted-uninstall tests for silent runs
// and uninstalls, the paint log of the window tests and benchmark for windowed ones. The
// product's link holds the empty version (product_extras.cpp); the twin's holds src/dev's
// in its place.
void join_development_extras(RunMode mode);

// Whether the first thing the program does, restricting the DLL search to System32, is
// to be asked in a way that fails: the development twin's tests of how the process then
// ends (SETUP_TEST_DLL_SEARCH_FAILS). Always false in the product. Called before the
// search is restricted, so it may call nothing but kernel32.
bool development_dll_search_fails();

}  // namespace setup
