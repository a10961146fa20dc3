/*
 * Feeds tables of plain text to the functions that pick the program out of an uninstall command
 * line and decide whether an uninstall list entry belongs to the legacy folder. Paths come back
 * through path_text, so the comparisons see the exact spelling, including letter case and a
 * trailing backslash. The entry tables all run through expect_decision, which judges each entry
 * against the one folder in kExpected and then checks the key name, the folder and the uninstaller
 * it reports.
 */
#include "registry/legacy_entries.h"

#include <gtest/gtest.h>

#include "common/utf.h"

namespace setup {
namespace {

// Turns the path into optional text, so that one comparison covers both "no program" and "this
// program" and a failure prints something readable.
std::optional<std::string> executable_text(std::string_view command_line) {
  const auto executable = uninstall_command_executable(command_line);
  if (!executable) return std::nullopt;
  return path_text(*executable);
}

TEST(UninstallCommandExecutableTest, TakesTheProgramOfTheCommandLine) {
  struct Case {
    const char* command_line;
    std::optional<std::string> executable;
  };
  const Case cases[] = {
      {R"("C:\L\Programs\orvane-client\Uninstall Orvane Client.exe" /currentuser)",
       R"(C:\L\Programs\orvane-client\Uninstall Orvane Client.exe)"},
      {R"("C:\a b\u.exe")", R"(C:\a b\u.exe)"},
      {R"("C:\a b\u.exe"/S)", R"(C:\a b\u.exe)"},
      {"  \t\"C:\\u.exe\"  ", "C:\\u.exe"},
      // Unquoted, the first blank ends the program, as the command line itself reads.
      {R"(C:\Program Files\u.exe /S)", R"(C:\Program)"},
      {R"(C:\u.exe /S /currentuser)", R"(C:\u.exe)"},
      {"C:\\u.exe\t/S", "C:\\u.exe"},
      {"\r\nC:\\u.exe\r\n", "C:\\u.exe"},
      // Unicode white space counts too: no-break space, ideographic space, line separator.
      {"C:\\u.exe\xC2\xA0/S", "C:\\u.exe"},
      {"\xE3\x80\x80"
       "C:\\u.exe\xE3\x80\x80",
       "C:\\u.exe"},
      {"C:\\u.exe\xE2\x80\xA8x", "C:\\u.exe"},
      {"C:\\\xC3\xA7\xE2\x80\x8Bx.exe", "C:\\\xC3\xA7\xE2\x80\x8Bx.exe"},  // a zero-width space is not white space
      {R"(u.exe)", "u.exe"},
      // A quote after the start belongs to the unquoted program.
      {R"(C:\a"b c)", R"(C:\a"b)"},
      {R"("C:\a b\u.exe)", std::nullopt},
      {R"(")", std::nullopt},
      {R"("" /S)", std::nullopt},
      {"", std::nullopt},
      {" \t\xE3\x80\x80 ", std::nullopt},
  };
  for (const Case& c : cases) {
    // The rows carry no label, so the command line itself tells which one failed.
    EXPECT_EQ(executable_text(c.command_line), c.executable) << c.command_line;
  }
}

TEST(ExpectedLegacyFolderTextTest, AppendsTheFolderBelowLocalAppData) {
  EXPECT_EQ(expected_legacy_folder_text(path_from_text("C:\\Users\\Ay\\AppData\\Local")),
            "C:\\Users\\Ay\\AppData\\Local\\Programs\\orvane-client");
  // This base ends in two backslashes and still gives the text expected above: they collapse into
  // one separator before Programs.
  EXPECT_EQ(expected_legacy_folder_text(path_from_text("C:\\Users\\Ay\\AppData\\Local\\\\")),
            "C:\\Users\\Ay\\AppData\\Local\\Programs\\orvane-client");
}

// The same text the test above expects for this base. It has no trailing backslash and mixed case,
// which lets the entries below differ from it in exactly those points.
constexpr std::string_view kExpected = "C:\\Users\\Ay\\AppData\\Local\\Programs\\orvane-client";

// One entry and the decision expected for it. The uninstaller is compared only when an
// installation is found, so in a row without a folder it checks nothing.
struct EntryCase {
  const char* label;
  UninstallListEntry entry;
  std::optional<std::string> folder;       // nothing: not the earlier generation
  std::optional<std::string> uninstaller;  // when found
};

// A failing ASSERT leaves only this function, so the loop of the caller goes on with the next
// case.
void expect_decision(const EntryCase& c) {
  SCOPED_TRACE(c.label);
  const std::optional<LegacyInstallation> found = legacy_installation_from_entry(c.entry, kExpected);
  // Must come before the folder is compared: past this line both sides hold a value or neither
  // does, so *c.folder is valid once found is known to be set.
  ASSERT_EQ(found.has_value(), c.folder.has_value());
  if (!found) return;
  EXPECT_EQ(found->key_name, c.entry.key_name);
  EXPECT_EQ(path_text(found->folder), *c.folder);
  // The explicit std::optional gives both branches a common type; a bare text and nullopt would
  // not compile here.
  EXPECT_EQ(found->uninstaller ? std::optional(path_text(*found->uninstaller)) : std::nullopt, c.uninstaller);
}

TEST(LegacyInstallationFromEntryTest, MatchesTheLegacyFolderOnly) {
  const std::string quoted_uninstaller =
      "\"C:\\Users\\Ay\\AppData\\Local\\Programs\\orvane-client\\Uninstall Orvane Client.exe\" /currentuser";
  const std::string uninstaller = "C:\\Users\\Ay\\AppData\\Local\\Programs\\orvane-client\\Uninstall Orvane Client.exe";
  // An entry matches by its install location or, when that is absent or elsewhere, by the folder
  // of its uninstaller. The first row matches although case and trailing backslash differ from
  // kExpected, and its folder is returned as the entry spells it, not as kExpected does. Our own
  // key name is compared with its case: OrvaneKell is left out, orvanekell is not.
  const EntryCase cases[] = {
      {"install location, other case, trailing backslash",
       {"legacy", "C:\\USERS\\ay\\AppData\\Local\\Programs\\ORVANE-CLIENT\\", quoted_uninstaller},
       "C:\\USERS\\ay\\AppData\\Local\\Programs\\ORVANE-CLIENT\\",
       uninstaller},
      {"install location alone",
       {"{1234-abcd}", std::string(kExpected), std::nullopt},
       std::string(kExpected),
       std::nullopt},
      {"folder of the uninstaller when there is no install location",
       {"legacy", std::nullopt, quoted_uninstaller},
       "C:\\Users\\Ay\\AppData\\Local\\Programs\\orvane-client",
       uninstaller},
      {"folder of the uninstaller when the install location is elsewhere",
       {"legacy", "D:\\Elsewhere", quoted_uninstaller},
       "C:\\Users\\Ay\\AppData\\Local\\Programs\\orvane-client",
       uninstaller},
      {"a similar folder does not match",
       {"Orvane Client Beta", "C:\\Users\\Ay\\AppData\\Local\\Programs\\orvane-client-beta",
        "\"C:\\Users\\Ay\\AppData\\Local\\Programs\\orvane-client-beta\\Uninstall.exe\""},
       std::nullopt,
       std::nullopt},
      {"a folder below the legacy folder does not match",
       {"legacy", "C:\\Users\\Ay\\AppData\\Local\\Programs\\orvane-client\\sub", std::nullopt},
       std::nullopt,
       std::nullopt},
      {"forward slashes are another text",
       {"legacy", "C:/Users/Ay/AppData/Local/Programs/orvane-client", std::nullopt},
       std::nullopt,
       std::nullopt},
      {"only ASCII letters fold: dotless capital I is another letter",
       {"legacy",
        "C:\\Users\\Ay\\AppData\\Local\\Programs\\orvane-cl\xC4\xB0"
        "ent",
        std::nullopt},
       std::nullopt,
       std::nullopt},
      {"our own entry never counts",
       {"OrvaneKell", std::string(kExpected), quoted_uninstaller},
       std::nullopt,
       std::nullopt},
      {"our own name in another case is someone else's entry",
       {"orvanekell", std::string(kExpected), std::nullopt},
       std::string(kExpected),
       std::nullopt},
      {"no values", {"legacy", std::nullopt, std::nullopt}, std::nullopt, std::nullopt},
  };
  for (const EntryCase& c : cases) expect_decision(c);
}

// Whatever the entry says, only a program inside the folder is ever started.
TEST(LegacyInstallationFromEntryTest, UninstallerOnlyInsideTheFolder) {
  const std::string folder(kExpected);
  // The install location matches in every row, so the entry is always found and only the
  // uninstaller is in question. A plain prefix comparison would accept orvane-client2 and the path
  // that climbs out with dot-dot, so the tables ask for a separator after the folder and for no
  // segment that is exactly one or two dots. The name ..u..exe is neither and stays allowed.
  const EntryCase cases[] = {
      {"elsewhere", {"legacy", folder, "\"C:\\Temp\\Uninstall.exe\" /S"}, folder, std::nullopt},
      {"in a similar folder",
       {"legacy", folder, "C:\\Users\\Ay\\AppData\\Local\\Programs\\orvane-client2\\u.exe"},
       folder,
       std::nullopt},
      {"climbing out with dot-dot", {"legacy", folder, "\"" + folder + "\\..\\..\\evil.exe\""}, folder, std::nullopt},
      {"through a dot segment", {"legacy", folder, folder + "\\.\\u.exe"}, folder, std::nullopt},
      {"the folder itself", {"legacy", folder, "\"" + folder + "\""}, folder, std::nullopt},
      {"relative", {"legacy", folder, "Uninstall.exe /S"}, folder, std::nullopt},
      {"unquoted path cut at its blank",
       {"legacy", folder, folder + "\\Uninstall Orvane Client.exe"},
       folder,
       folder + "\\Uninstall"},
      {"in a subfolder, other case",
       {"legacy", folder, "C:\\users\\AY\\appdata\\local\\programs\\Orvane-Client\\bin\\u.exe"},
       folder,
       "C:\\users\\AY\\appdata\\local\\programs\\Orvane-Client\\bin\\u.exe"},
      {"names with dots that are not segments",
       {"legacy", folder, folder + "\\..u..exe"},
       folder,
       folder + "\\..u..exe"},
  };
  for (const EntryCase& c : cases) expect_decision(c);
}

TEST(LegacyRemovedLogTextTest, NamesTheFolderAsRead) {
  // Capitals and the trailing backslash must reach the log text unchanged, while the key name does
  // not appear in it.
  const LegacyInstallation installation{"k", path_from_text("C:\\L\\Programs\\ORVANE-client\\"), std::nullopt};
  EXPECT_EQ(legacy_removed_log_text(installation), "removed legacy C:\\L\\Programs\\ORVANE-client\\");
}

}  // namespace
}  // namespace setup
