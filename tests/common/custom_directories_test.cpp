/*
 * Checks how a folder given as text is tidied and then accepted or refused, and how two paths are
 * compared. Validation takes a list of system roots and yields either a normalized path or an
 * error of kind root_untrusted. The comparison tests keep two rules apart: same_path_components
 * respects letter case, while is_inside ignores it.
 */
#include "common/custom_directories.h"

#include <gtest/gtest.h>

#include "common/utf.h"

namespace setup {
namespace {

// The list holds awkward entries too: one root in two letter cases, an empty one that must not
// match every path, and one ending in a slash that must still cover C:\ProgramData itself.
const std::vector<std::string> kRoots = {
    "C:\\Windows", "C:\\WINDOWS", "C:\\Program Files", "C:\\Program Files (x86)", "", "C:\\ProgramData/"};

TEST(ValidateCustomDirectoryTest, AcceptedAndNormalized) {
  struct Row {
    std::string input;
    std::string path;
  };
  // Outer blanks have to go before the quotes can be reached: the fourth row loses its spaces,
  // then its three quotes, leaving D:\Games. A separator at the end is dropped, but a doubled one
  // inside stays.
  const Row rows[] = {
      {"D:\\Games\\Orvane", "D:\\Games\\Orvane"},
      {"D:/Games/Orvane/", "D:\\Games\\Orvane"},
      {"\"D:\\Games\\\"", "D:\\Games"},
      {"  \"\"D:\\Games\"  ", "D:\\Games"},
      {" \t D:\\Games \xE3\x80\x80", "D:\\Games"},  // Unicode white space (ideographic space) trimmed
      {"d:\\x", "d:\\x"},                           // letter case kept
      {"C:\\Windows2", "C:\\Windows2"},             // a sibling, not inside
      {"C:\\Program Files Games", "C:\\Program Files Games"},
      {"D:\\Games\\.hidden\\...", "D:\\Games\\.hidden\\..."},
      {"D:\\\\Games", "D:\\\\Games"},
      {"D:\\Oyunlar\\\xC3\x87", "D:\\Oyunlar\\\xC3\x87"},
  };
  for (const Row& row : rows) {
    auto path = validate_custom_directory(row.input, kRoots);
    ASSERT_TRUE(path) << row.input;
    EXPECT_EQ(path_text(*path), row.path);
  }
}

TEST(ValidateCustomDirectoryTest, Refused) {
  // The element type is std::string because one row holds a NUL: its explicit length of 9 keeps
  // the text after it, where a char pointer would end at D:\Ga.
  const std::string rows[] = {
      "",
      "Games",
      "D:",
      "D:\\",
      "D:/",
      "D:\\\\",
      "D:Games",
      "1:\\Games",
      "\\\\server\\share\\x",
      "//server/share/x",
      "\\\\?\\D:\\Games",
      "\\Games",
      "D:\\Games\\..\\x",
      "D:\\Games\\.\\x",
      "D:/Games/../x",
      "D:\\Games\\..",
      std::string("D:\\Ga\0mes", 9),
      "/S",
      "C:\\Windows",
      "c:\\windows\\system32",
      "C:/Windows/Temp/x",
      "C:\\Program Files\\Orvane",
      "C:\\PROGRAM FILES (X86)\\Orvane",
      "C:\\ProgramData",
      "\xC3\x87:\\x",  // first character must be an ASCII letter
  };
  for (const std::string& input : rows) {
    auto path = validate_custom_directory(input, kRoots);
    ASSERT_FALSE(path) << testing::PrintToString(input);
    EXPECT_EQ(path.error().kind(), SetupErrorKind::root_untrusted);
  }
}

TEST(ValidateCustomDirectoryTest, SystemRootsCompareWithFullLowerCasing) {
  // A root with a non-ASCII capital matches its lower-case spelling.
  const std::vector<std::string> roots = {"D:\\\xC4\xB0\xC3\x87"};  // D:\İÇ
  // Lower-casing turns the single letter İ into two code points, i and a combining dot (CC 87),
  // and Ç into ç (C3 A7). A one-to-one character mapping would miss this match.
  EXPECT_FALSE(validate_custom_directory("D:\\i\xCC\x87\xC3\xA7\\x", roots));
  EXPECT_TRUE(validate_custom_directory("D:\\i\xC3\xA7\\x", roots));  // plain i is another name
}

TEST(PathComparisonTest, SamePathComponentsKeepsLetterCase) {
  const struct {
    const char* a;
    const char* b;
    bool same;
  } rows[] = {
      {"C:\\OrvaneKell\\OrvaneKellSetup.exe", "C:\\OrvaneKell\\OrvaneKellSetup.exe", true},
      {"C:\\OrvaneKell\\\\OrvaneKellSetup.exe", "C:\\OrvaneKell\\OrvaneKellSetup.exe", true},
      {"C:/OrvaneKell/OrvaneKellSetup.exe", "C:\\OrvaneKell\\OrvaneKellSetup.exe", true},
      {"C:\\OrvaneKell\\", "C:\\OrvaneKell", true},
      {"C:\\orvanekell\\OrvaneKellSetup.exe", "C:\\OrvaneKell\\OrvaneKellSetup.exe", false},
      {"C:\\OrvaneKell\\OrvaneKellSetup.exe", "C:\\OrvaneKell\\OrvaneKellSetup.exe.new", false},
      {"C:\\OrvaneKell2\\OrvaneKellSetup.exe", "C:\\OrvaneKell\\OrvaneKellSetup.exe", false},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(same_path_components(path_from_text(row.a), path_from_text(row.b)), row.same) << row.a << " " << row.b;
  }
}

TEST(PathComparisonTest, ComparisonFormAndIsInside) {
  EXPECT_EQ(comparison_form_text("C:/Games/Orvane Kell\\\\"), "c:\\games\\orvane kell");
  EXPECT_EQ(comparison_form_text("C:\\\\Games//\\Orvane Kell"), "c:\\games\\orvane kell");
  // The leading pair of backslashes must survive, since it marks a server path; the later pair
  // shrinks to one.
  EXPECT_EQ(comparison_form_text("\\\\server\\\\share"), "\\\\server\\share");
  struct Row {
    const char* child;
    const char* parent;
    bool inside;
  };
  // Inside is strict: a folder is not inside itself, even with a trailing separator. C:\Games2
  // begins with the text C:\Games, but its second component differs, so it is outside.
  const Row rows[] = {
      {"C:\\Games\\Orvane Kell\\Orvane Kell.exe", "C:\\GAMES\\", true},
      {"C:\\Games", "C:\\Games", false},
      {"C:\\Games\\", "C:\\Games", false},
      {"C:\\Games2", "C:\\Games", false},
      {"C:/Games/x", "c:\\games", true},
      {"C:\\Games", "C:\\Games\\x", false},
      // Component by component: doubled separators on either side change nothing.
      {"C:\\\\Games\\\\Orvane Kell\\OrvaneKellSetup.exe", "C:\\Games\\Orvane Kell", true},
      {"C:\\Games\\Orvane Kell\\OrvaneKellSetup.exe", "C:\\Games\\\\Orvane Kell\\\\", true},
      {"C:\\Games\\\\", "C:\\Games", false},
      {"\\\\server\\share\\x", "\\server\\share", false},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(is_inside(path_from_text(row.child), path_from_text(row.parent)), row.inside)
        << row.child << " in " << row.parent;
  }
}

}  // namespace
}  // namespace setup
