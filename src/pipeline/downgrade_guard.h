#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/setup_error.h"

namespace setup {

// Refuses to replace a registered installation with an older release. Nothing
// registered, or a registered text that does not parse, never blocks; reinstalling the
// same version is allowed.
Result<void> check_downgrade(std::string_view offered, const std::optional<std::string>& installed);

}  // namespace setup
