#pragma once

#include <cstdint>
#include <string>

namespace setup {

// The category text a file-system failure carries as its detail ("permission denied",
// "no such file or directory", ...): what the failure means to a person, the same for
// every Windows error code of one kind. "error {code}" for a code outside the table.
std::string file_error_text(std::uint32_t windows_error);

}  // namespace setup
