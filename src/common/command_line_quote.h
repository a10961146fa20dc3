#pragma once

#include <string>
#include <string_view>

// Command lines of the programs the setup starts (the installed client, an uninstaller).
namespace setup {

// One argument as the C runtime's command-line splitting gives it back unchanged: as it
// is when it has no blank, tab, line feed, vertical tab or double quote and is not empty,
// otherwise in double quotes with backslashes doubled where they precede a quote.
std::string quote_command_line_argument(std::string_view argument);

}  // namespace setup
