#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace setup {

// The variable's value as UTF-8 (unpaired surrogates as U+FFFD), or nothing when unset.
std::optional<std::string> environment_variable(std::string_view name);

// The values of the system-folder variables that are set, in their fixed order.
std::vector<std::string> read_system_folder_roots();

}  // namespace setup
