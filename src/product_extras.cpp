#include "development_extras.h"

namespace setup {

// The product carries no development extras.
void join_development_extras(RunMode) {}

}  // namespace setup
