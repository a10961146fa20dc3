#include "startup/command_line.h"

#include <gtest/gtest.h>

namespace setup {
namespace {

using Args = std::vector<std::string>;

struct SplitRow {
  std::u16string line;
  Args args;
};

// Each row is what the C runtime's argv holds for that command line.
TEST(SplitCommandLineTest, FollowsTheRuntimeArgvRules) {
  const SplitRow rows[] = {
      {u"setup.exe", {"setup.exe"}},
      {u"setup.exe /S --updated", {"setup.exe", "/S", "--updated"}},
      {u"setup.exe \t /S\t\t--dir   x  ", {"setup.exe", "/S", "--dir", "x"}},
      // Program path: quotes toggle, backslashes are literal, a quote never escapes.
      {u"\"C:\\Program Files\\setup.exe\" /S", {"C:\\Program Files\\setup.exe", "/S"}},
      {u"\"C:\\dir\\\"setup.exe a", {"C:\\dir\\setup.exe", "a"}},
      {u"C:\\a\"b c\"d.exe x", {"C:\\ab cd.exe", "x"}},
      // Quoted arguments keep their blanks.
      {u"p \"C:\\Games\\Orvane Kell\"", {"p", "C:\\Games\\Orvane Kell"}},
      {u"p a\"b c\"d", {"p", "ab cd"}},
      {u"p \"\"", {"p", ""}},
      {u"p \"\" x", {"p", "", "x"}},
      // Backslashes: literal unless they precede a quote.
      {u"p a\\b\\\\c", {"p", "a\\b\\\\c"}},
      {u"p a\\\\\"b c\"", {"p", "a\\b c"}},               // 2n + quote: n backslashes, quote toggles
      {u"p a\\\"b", {"p", "a\"b"}},                       // 2n+1 + quote: n backslashes, literal quote
      {u"p a\\\\\\\"b", {"p", "a\\\"b"}},                 // 3 backslashes + quote
      {u"p \"C:\\dir\\\\\" x", {"p", "C:\\dir\\", "x"}},  // quoted path ending in a backslash
      {u"p \"C:\\dir\\\" x", {"p", "C:\\dir\" x"}},       // the classic trap: \" stays inside
      {u"p trailing\\", {"p", "trailing\\"}},
      // Two quotes inside quotes: a literal quote, quoting continues.
      {u"p \"a\"\"b c\"", {"p", "a\"b c"}},
      {u"p \"\"\"", {"p", "\""}},
      {u"p \"\"\"\"", {"p", "\""}},
      {u"p a\"\"b", {"p", "ab"}},
      {u"p \"unterminated arg", {"p", "unterminated arg"}},
      // A leading blank leaves an empty program path.
      {u" /S", {"", "/S"}},
      // Non-ASCII survives as UTF-8.
      {u"p D:\\Oyunlar\\\u00C7", {"p", "D:\\Oyunlar\\\xC3\x87"}},
  };
  for (const SplitRow& row : rows) {
    EXPECT_EQ(split_command_line(row.line, u"C:\\self.exe"), row.args)
        << testing::PrintToString(std::string(row.line.begin(), row.line.end()));
  }
}

TEST(SplitCommandLineTest, EmptyLineYieldsTheRunningProgram) {
  EXPECT_EQ(split_command_line(u"", u"C:\\Users\\u\\OrvaneKellSetup.exe"), Args{"C:\\Users\\u\\OrvaneKellSetup.exe"});
}

TEST(SplitCommandLineTest, UnpairedSurrogateBecomesReplacementCharacter) {
  const std::u16string line = u"p --dir C:\\x\xD800y";
  EXPECT_EQ(split_command_line(line, u"p"), (Args{"p", "--dir", "C:\\x\xEF\xBF\xBDy"}));
}

}  // namespace
}  // namespace setup
