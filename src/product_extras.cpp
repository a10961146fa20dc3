#include "development_extras.h"

namespace setup {

// The product carries no development extras.
void join_development_extras(RunMode) {}

bool development_dll_search_fails() { return false; }

}  // namespace setup
