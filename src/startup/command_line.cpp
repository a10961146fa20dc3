#include "startup/command_line.h"

#include "common/utf.h"

namespace setup {
namespace {

bool is_blank(char16_t c) { return c == u' ' || c == u'\t'; }

// The program path ends at the first blank outside quotes; quotes only toggle quoting
// and backslashes are literal, so "C:\dir\" stays a path.
std::u16string take_program_path(std::u16string_view line, std::size_t& pos) {
  std::u16string path;
  bool quoted = false;
  for (; pos < line.size(); ++pos) {
    const char16_t c = line[pos];
    if (c == u'"') {
      quoted = !quoted;
    } else if (is_blank(c) && !quoted) {
      break;
    } else {
      path.push_back(c);
    }
  }
  return path;
}

// One argument after the program path. 2n backslashes before a quote give n backslashes
// and the quote toggles quoting ("" inside quotes is a literal quote); 2n+1 backslashes
// before a quote give n backslashes and a literal quote; other backslashes are literal.
std::u16string take_argument(std::u16string_view line, std::size_t& pos) {
  std::u16string arg;
  bool quoted = false;
  while (pos < line.size()) {
    std::size_t backslashes = 0;
    while (pos < line.size() && line[pos] == u'\\') ++backslashes, ++pos;
    if (pos < line.size() && line[pos] == u'"') {
      arg.append(backslashes / 2, u'\\');
      if (backslashes % 2 == 1) {
        arg.push_back(u'"');
      } else if (quoted && pos + 1 < line.size() && line[pos + 1] == u'"') {
        arg.push_back(u'"');
        ++pos;
      } else {
        quoted = !quoted;
      }
      ++pos;
      continue;
    }
    arg.append(backslashes, u'\\');
    if (pos >= line.size() || (is_blank(line[pos]) && !quoted)) break;
    arg.push_back(line[pos++]);
  }
  return arg;
}

}  // namespace

std::vector<std::string> split_command_line(std::u16string_view line, std::u16string_view program_path) {
  if (line.empty()) return {utf16_to_utf8_lossy(program_path)};

  std::vector<std::string> args;
  std::size_t pos = 0;
  args.push_back(utf16_to_utf8_lossy(take_program_path(line, pos)));
  while (true) {
    while (pos < line.size() && is_blank(line[pos])) ++pos;
    if (pos >= line.size()) break;
    args.push_back(utf16_to_utf8_lossy(take_argument(line, pos)));
  }
  return args;
}

}  // namespace setup
