#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace setup {

// Splits a command line into arguments by the C runtime's argv rules (see the .cpp).
// An empty command line yields just `program_path`. Arguments come back as UTF-8; an
// unpaired surrogate becomes U+FFFD, which no option matches and no path check accepts.
std::vector<std::string> split_command_line(std::u16string_view command_line, std::u16string_view program_path);

}  // namespace setup
