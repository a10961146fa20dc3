/*
 * Tests how an argument list becomes setup options and how those options select a run mode. Most
 * tests are tables whose rows hold arguments and the expected result, with a program path put in
 * front before parsing. They pin down which arguments count, which of several repeated ones wins,
 * and which are ignored rather than refused. Only the custom directories can make parsing fail.
 */
#include "startup/options.h"

#include <gtest/gtest.h>

#include "common/utf.h"

namespace setup {
namespace {

using Args = std::vector<std::string>;

// Folders a custom install directory may not lie in: "C:\Windows\Games" is under the first one and
// is refused further down.
const std::vector<std::string> kRoots = {"C:\\Windows", "C:\\Program Files"};

// For rows that must parse. A failure is recorded and default options are returned, so the
// remaining rows of the table still run.
SetupOptions parse_ok(Args args) {
  args.insert(args.begin(), "C:\\OrvaneKellSetup.exe");
  auto parsed = parse_options(args, kRoots);
  EXPECT_TRUE(parsed.has_value());
  return parsed ? *parsed : SetupOptions{};
}

TEST(ParseOptionsTest, FlagsAndFeed) {
  struct Row {
    Args args;
    SetupOptions expected;
  };
  // A flag has to match the whole argument, ignoring case. So "/s" and "--UPDATED" count, while
  // "/S " with its blank, "/Silent" and "--updated=1" have no effect and cause no error.
  const Row rows[] = {
      {{}, {}},
      {{"/S"}, {.silent = true}},
      {{"/s"}, {.silent = true}},
      {{"-S"}, {}},
      {{"/Silent"}, {}},
      {{"S"}, {}},
      {{"/S "}, {}},  // no trimming, no prefix matching
      {{"--UPDATED", "--Force-Run", "--uNiNsTaLl"}, {.updated = true, .force_run = true, .uninstall = true}},
      {{"--updated=1"}, {}},
      {{"--feed", "https://localhost/patches/beta"}, {.feed = "https://localhost/patches/beta"}},
      {{"--FEED", "x", "--feed", "y"}, {.feed = "x"}},  // the first one wins
      {{"--feed"}, {}},                                 // last argument: no feed, no error
      // The value after --feed is still tested as a flag.
      {{"--feed", "--updated"}, {.updated = true, .feed = "--updated"}},
      {{"--feed", "/S"}, {.silent = true, .feed = "/S"}},
      // Unknown arguments are ignored.
      {{"--verbose", "/quiet", "--dirx", "C:\\x"}, {}},
      // A user-data option without --dir is ignored entirely.
      {{"--user-data-dir=relative"}, {}},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(parse_ok(row.args), row.expected) << testing::PrintToString(row.args);
  }
}

// Here "/S" stands at index 0, where the program path normally is. The search covers that position
// too, so parsing must not skip the first element.
TEST(ParseOptionsTest, TheProgramPathIsSearchedToo) {
  auto parsed = parse_options({"/S"}, kRoots);
  ASSERT_TRUE(parsed);
  EXPECT_TRUE(parsed->silent);
}

TEST(ParseOptionsTest, CustomDirectories) {
  struct Row {
    Args args;
    std::string install_dir;
    std::filesystem::path user_data_dir;
  };
  const std::filesystem::path games = path_from_text("D:\\Games");
  // Without a user-data option the folder is "UserData" inside the install directory. "D:/Games/"
  // shows that slashes are converted and a trailing one is dropped. The later "relative" and "bad"
  // values would be refused if they were read, so these rows also prove that repeats are not even
  // checked. The user-data option may come before --dir.
  const Row rows[] = {
      {{"--dir", "D:\\Games"}, "D:\\Games", games / "UserData"},
      {{"--DIR", "D:\\Games"}, "D:\\Games", games / "UserData"},
      {{"/S", "--dir", "D:/Games/"}, "D:\\Games", games / "UserData"},
      {{"--dir", "D:\\Games", "--user-data-dir=E:\\Data"}, "D:\\Games", path_from_text("E:\\Data")},
      // The user-data prefix is case-sensitive: the default applies.
      {{"--dir", "D:\\Games", "--User-Data-Dir=D:\\U"}, "D:\\Games", games / "UserData"},
      // Only the first --dir counts.
      {{"--dir", "D:\\Games", "--dir", "E:\\Other"}, "D:\\Games", games / "UserData"},
      {{"--dir", "D:\\Games", "--dir", "relative"}, "D:\\Games", games / "UserData"},
      // Only the first --user-data-dir= counts.
      {{"--user-data-dir=E:\\A", "--dir", "D:\\Games", "--user-data-dir=bad"}, "D:\\Games", path_from_text("E:\\A")},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::PrintToString(row.args));
    Args args = row.args;
    args.insert(args.begin(), "setup.exe");
    auto parsed = parse_options(args, kRoots);
    ASSERT_TRUE(parsed);
    // Checked before the dereferences below, since the directories are present only when --dir was
    // given.
    ASSERT_TRUE(parsed->custom_directories);
    EXPECT_EQ(path_text(parsed->custom_directories->install_dir), row.install_dir);
    EXPECT_EQ(parsed->custom_directories->user_data_dir, row.user_data_dir);
  }
}

TEST(ParseOptionsTest, RefusedCustomDirectoriesAreRootUntrusted) {
  // A directory request that cannot be honoured is an error and never falls back to a default. An
  // empty "--user-data-dir=" counts as given and is refused, unlike leaving the option out. A
  // valid user-data folder does not make up for a bad --dir.
  const Args rows[] = {
      {"--dir"},  // no value
      {"/S", "--dir"},
      {"--dir", "/S"},  // the flag is taken as the value and refused
      {"--dir", "Games"},
      {"--dir", "C:\\Windows\\Games"},
      {"--dir", "D:\\Games", "--user-data-dir=relative"},
      {"--dir", "D:\\Games", "--user-data-dir="},
      {"--dir", "relative", "--user-data-dir=E:\\Data"},
  };
  for (const Args& row : rows) {
    Args args = row;
    args.insert(args.begin(), "setup.exe");
    auto parsed = parse_options(args, kRoots);
    ASSERT_FALSE(parsed) << testing::PrintToString(row);
    EXPECT_EQ(parsed.error().kind(), SetupErrorKind::root_untrusted);
  }
}

TEST(ChooseRunModeTest, ModeTable) {
  struct Row {
    SetupOptions options;
    RunMode mode;
  };
  // Uninstall wins over every other flag it is combined with here. An update turns a silent run
  // into a windowed one, and force_run does not affect the mode.
  const Row rows[] = {
      {{}, RunMode::Windowed},
      {{.silent = true}, RunMode::Silent},
      {{.silent = true, .updated = true}, RunMode::Windowed},
      {{.updated = true}, RunMode::Windowed},
      {{.silent = true, .uninstall = true}, RunMode::Uninstall},
      {{.updated = true, .uninstall = true}, RunMode::Uninstall},
      {{.silent = true, .force_run = true}, RunMode::Silent},
  };
  for (const Row& row : rows) EXPECT_EQ(choose_run_mode(row.options), row.mode);
}

// Unlike the option flags, this marker is case-sensitive.
TEST(TemporaryRelaunchTest, MatchedExactly) {
  EXPECT_TRUE(is_temporary_relaunch({"x", "--uninstall", "--from-temporary"}));
  EXPECT_FALSE(is_temporary_relaunch({"x", "--FROM-TEMPORARY"}));
  EXPECT_FALSE(is_temporary_relaunch({"x", "--from-temporary=1"}));
}

}  // namespace
}  // namespace setup
