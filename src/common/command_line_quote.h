#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

// Command lines of the programs the setup starts (the installed client, an uninstaller).
namespace setup {

// One argument as the C runtime's command-line splitting gives it back unchanged: as it
// is when it has no blank, tab, line feed, vertical tab or double quote and is not empty,
// otherwise in double quotes with backslashes doubled where they precede a quote.
std::string quote_command_line_argument(std::string_view argument);

// The whole command line: the program's path always in double quotes (a path cannot
// contain one, and unquoted its blanks would split it), then each argument quoted as above.
std::string program_command_line(const std::filesystem::path& program, const std::vector<std::string>& arguments);

}  // namespace setup
