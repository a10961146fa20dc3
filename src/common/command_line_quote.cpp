#include "common/command_line_quote.h"

#include "common/utf.h"

namespace setup {

std::string quote_command_line_argument(std::string_view argument) {
  if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string_view::npos) {
    return std::string(argument);
  }
  std::string quoted = "\"";
  std::size_t backslashes = 0;
  for (const char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes are literal unless a quote follows them; before one, each must be
    // doubled and the quote itself escaped.
    quoted.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
    quoted.push_back(c);
    backslashes = 0;
  }
  // The closing quote follows too: these backslashes must not escape it.
  quoted.append(backslashes * 2, '\\');
  quoted.push_back('"');
  return quoted;
}

std::string program_command_line(const std::filesystem::path& program, const std::vector<std::string>& arguments) {
  std::string line = "\"" + path_text(program) + "\"";
  for (const std::string& argument : arguments) line += " " + quote_command_line_argument(argument);
  return line;
}

}  // namespace setup
