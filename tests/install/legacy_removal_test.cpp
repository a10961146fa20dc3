/*
 * Checks the removal of an earlier installation against fakes, so that no real uninstaller,
 * registry or waiting is involved. The first tests take the wait and the building of the command
 * line on their own. The fixture then runs the whole removal, with file store, launcher, entry
 * deletion and log all writing to one journal, so a test compares both which steps ran and in what
 * order. The fake clock links wait and process: sleeping moves it, and the scripted process reads
 * it to decide whether it has ended. Files are real ones in a temporary folder.
 */
#include "install/legacy_removal.h"

#include <gtest/gtest.h>

#include "common/utf.h"
#include "startup/command_line.h"
#include "support/host_file_store.h"
#include "support/temp_folder.h"

namespace setup {
namespace {

using namespace std::chrono_literals;
using test::TempFolder;

// Time moves only when the wait sleeps.
class FakeClock final : public WaitClock {
 public:
  std::chrono::steady_clock::time_point now() override { return now_; }
  void sleep_for(std::chrono::milliseconds duration) override {
    now_ += duration;
    ++sleeps;
  }
  // Measured from the clock's zero point, where now_ starts, so the result is the sum of the
  // sleeps so far.
  std::chrono::milliseconds elapsed() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(now_ - std::chrono::steady_clock::time_point());
  }
  int sleeps = 0;

 private:
  std::chrono::steady_clock::time_point now_{};
};

// Larger than the fake clock gets in these tests, so a comparison of elapsed() with it stays false
// and the event does not happen.
constexpr auto kNever = std::chrono::milliseconds::max();

// Ends by itself once the clock reaches `exits_at`; its look fails from `fails_at` on.
class ScriptedProcess final : public UninstallerProcess {
 public:
  // The exit code goes to an optional owned by the test, because the fixture gives the process
  // away as a unique_ptr and keeps no pointer to ask it afterwards.
  ScriptedProcess(FakeClock& clock, std::chrono::milliseconds exits_at, std::chrono::milliseconds fails_at,
                  std::optional<std::uint32_t>& terminated)
      : clock_(clock), exits_at_(exits_at), fails_at_(fails_at), terminated_(terminated) {}
  Result<bool> has_exited() override {
    // The failure is tested first, so from fails_at_ on a look fails even if the process would
    // have ended by then.
    if (clock_.elapsed() >= fails_at_) return fail(SetupErrorKind::file_system, "access denied");
    return clock_.elapsed() >= exits_at_;
  }
  // Only notes the code. It does not make has_exited() true, so a caller that kept polling after
  // this would still see the process running.
  void terminate(std::uint32_t exit_code) override { terminated_ = exit_code; }

 private:
  FakeClock& clock_;
  std::chrono::milliseconds exits_at_;
  std::chrono::milliseconds fails_at_;
  std::optional<std::uint32_t>& terminated_;
};

TEST(WaitForUninstallerTest, PollsUntilExitOrTerminatesAfterTheTimeLimit) {
  struct Case {
    const char* label;
    std::chrono::milliseconds exits_at;
    std::chrono::milliseconds fails_at;
    std::chrono::milliseconds started_at;  // the start may precede the first look
    // Empty means the wait must succeed.
    std::optional<SetupErrorKind> error;
    // Empty means terminate() must not have been called, which is also expected after a failed
    // look.
    std::optional<std::uint32_t> terminated;
    // Fake time when the wait returns. It also pins the polling step: an exit at 1001 ms is
    // noticed at 1250 ms, because looks are 250 ms apart.
    std::chrono::milliseconds ends_at;
  };
  // Since 180'000 is a multiple of 250, one look falls exactly on the limit, and a process still
  // running then gets one more sleep. The look at 180'250 ms sees an exit at 180'250 but not one
  // at 180'251, which therefore ends in termination.
  const Case cases[] = {
      {"already ended at the first look", 0ms, kNever, 0ms, std::nullopt, std::nullopt, 0ms},
      {"ends between two looks", 1001ms, kNever, 0ms, std::nullopt, std::nullopt, 1250ms},
      {"ends exactly at the limit", 180'000ms, kNever, 0ms, std::nullopt, std::nullopt, 180'000ms},
      // At the limit itself it may still run; the first look past it still counts.
      {"ends at the first look past the limit", 180'250ms, kNever, 0ms, std::nullopt, std::nullopt, 180'250ms},
      {"runs past the limit", 180'251ms, kNever, 0ms, SetupErrorKind::application_running, 1u, 180'250ms},
      {"never ends", kNever, kNever, 0ms, SetupErrorKind::application_running, 1u, 180'250ms},
      // Counted from the start: a clock started at the first look would end at 180'350 ms.
      {"the clock started before the first look", kNever, kNever, 100ms, SetupErrorKind::application_running, 1u,
       180'100ms},
      {"a failed look", kNever, 750ms, 0ms, SetupErrorKind::file_system, std::nullopt, 750ms},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    FakeClock clock;
    // Taken before the clock moves. With started_at at 100 ms the first look comes at 100 ms, and
    // the first one past the limit at 100 + 720 * 250 = 180'100 ms.
    const auto started = clock.now();
    clock.sleep_for(c.started_at);
    std::optional<std::uint32_t> terminated;
    ScriptedProcess process(clock, c.exits_at, c.fails_at, terminated);
    const Result<void> waited = wait_for_uninstaller(process, clock, started);
    // Success is turned into an empty optional, so one comparison covers both the succeeding and
    // the failing cases and error() is read only when there is an error.
    EXPECT_EQ(waited ? std::nullopt : std::optional(waited.error().kind()), c.error);
    EXPECT_EQ(terminated, c.terminated);
    EXPECT_EQ(clock.elapsed(), c.ends_at);
  }
}

TEST(UninstallerCommandLineTest, TheUsualFolderNeedsNoQuotes) {
  const LegacyInstallation installation{"k", path_from_text("C:\\Users\\Ay\\AppData\\Local\\Programs\\orvane-client"),
                                        std::nullopt};
  EXPECT_EQ(
      legacy_uninstaller_arguments(installation),
      (std::vector<std::string>{"/S", "/currentuser", "_?=C:\\Users\\Ay\\AppData\\Local\\Programs\\orvane-client"}));
  // The program path contains spaces and appears in quotes, while the three arguments contain none
  // and stay bare.
  EXPECT_EQ(program_command_line(path_from_text("C:\\L\\orvane-client\\Uninstall Orvane Client.exe"),
                                 legacy_uninstaller_arguments(installation)),
            "\"C:\\L\\orvane-client\\Uninstall Orvane Client.exe\" /S /currentuser "
            "_?=C:\\Users\\Ay\\AppData\\Local\\Programs\\orvane-client");
}

// Whatever the arguments hold, the C runtime's splitting (startup's own implementation of
// it here) gives back exactly the program and the arguments.
TEST(UninstallerCommandLineTest, SplitsBackIntoTheSameArguments) {
  // The hard inputs are backslashes directly before a quote, including the closing quote that a
  // space makes necessary: left single, the last backslash of "Ay Bee...orvane-client\" would
  // escape that quote and swallow what follows. The empty argument would vanish without quotes,
  // and the last list checks text outside ASCII, including a surrogate pair in UTF-16.
  const std::vector<std::vector<std::string>> argument_lists = {
      {"/S", "/currentuser", "_?=C:\\Users\\Ay Bee\\AppData\\Local\\Programs\\orvane-client"},
      {"/S", "/currentuser", "_?=C:\\Users\\Ay Bee\\AppData\\Local\\Programs\\orvane-client\\"},
      {"/S", "/currentuser", "_?=C:\\Users\\Ay Bee\\AppData\\Local\\Programs\\orvane-client\\\\"},
      {"_?=C:\\trailing\\", "", "a\"b", "a\\\"b", "\\\\\"", "tab\there", "ends\\\\", "\"quoted\"", "x y\\"},
      {"\xC3\xA7 \xF0\x9F\x98\x80"},
  };
  const std::string program = "C:\\L\\orvane-client\\Uninstall Orvane Client.exe";
  for (const std::vector<std::string>& arguments : argument_lists) {
    const std::string line = program_command_line(path_from_text(program), arguments);
    SCOPED_TRACE(line);
    std::vector<std::string> expected = {program};
    expected.insert(expected.end(), arguments.begin(), arguments.end());
    // The program comes back as the first element, as in argv, so the second parameter given here
    // must not show up in the result.
    EXPECT_EQ(split_command_line(*utf8_to_utf16(line), u"unused"), expected);
  }
}

TEST(UninstallerCommandLineTest, QuotesOnlyWhereNeeded) {
  const std::pair<const char*, const char*> cases[] = {
      {"/S", "/S"},         {"C:\\a\\", "C:\\a\\"}, {"C:\\a b\\", "\"C:\\a b\\\\\""},
      {"", "\"\""},         {"a\"b", "\"a\\\"b\""}, {"a\\\\\"b", "\"a\\\\\\\\\\\"b\""},
      {"a\tb", "\"a\tb\""},
  };
  for (const auto& [argument, quoted] : cases) EXPECT_EQ(quote_command_line_argument(argument), quoted) << argument;
}

// Everything a removal does, in order, as one journal.
class LegacyRemovalTest : public ::testing::Test {
 protected:
  // With absent the installation names no uninstaller at all. With missing_file and a_folder it
  // names a path that is_file() has to turn down.
  enum class Uninstaller : std::uint8_t { absent, present, missing_file, a_folder };
  enum class Run : std::uint8_t { ends, hangs, cannot_start };

  // The defaults describe a removal in which everything works, so a test names only the field that
  // differs.
  struct Scenario {
    Uninstaller uninstaller = Uninstaller::present;
    Run run = Run::ends;
    bool uninstaller_deletes_folder = false;
    bool folder_removal_fails = false;
    bool entry_deletion_fails = false;
  };

  class JournalingStore final : public test::HostFileStore {
   public:
    JournalingStore(std::vector<std::string>& journal, bool fails) : journal_(journal), fails_(fails) {}
    Result<void> remove_tree(const std::filesystem::path& folder) override {
      // Written before the outcome is decided, so the journal shows the attempt even when it
      // fails.
      journal_.push_back("remove " + folder.filename().string());
      if (fails_) return fail(SetupErrorKind::file_system, "permission denied");
      return HostFileStore::remove_tree(folder);
    }

   private:
    std::vector<std::string>& journal_;
    bool fails_;
  };

  class Launcher final : public UninstallerLauncher {
   public:
    Launcher(LegacyRemovalTest& test, const Scenario& scenario) : test_(test), scenario_(scenario) {}
    // Asks the real file system, so the files made in SetUp() decide whether an uninstaller counts
    // as present.
    bool is_file(const std::filesystem::path& path) override { return std::filesystem::is_regular_file(path); }
    Result<std::unique_ptr<UninstallerProcess>> start(const std::filesystem::path& program,
                                                      const std::vector<std::string>& arguments) override {
      std::string entry = "start " + program.filename().string();
      // The brackets keep argument borders visible: one argument with a space and two separate
      // arguments give different entries.
      for (const std::string& argument : arguments) entry += " [" + argument + "]";
      test_.journal.push_back(entry);
      if (scenario_.run == Run::cannot_start) return fail(SetupErrorKind::file_system, "entity not found");
      // Happens at the start already and not when the process ends, which makes no difference to
      // the removal as long as it looks at the folder only after the wait.
      if (scenario_.uninstaller_deletes_folder) std::filesystem::remove_all(test_.folder);
      // An exit at 2'000 ms falls on a look, being eight steps of 250 ms, so the wait ends there
      // without overshoot.
      return std::make_unique<ScriptedProcess>(test_.clock, scenario_.run == Run::hangs ? kNever : 2'000ms, kNever,
                                               test_.terminated);
    }

   private:
    LegacyRemovalTest& test_;
    const Scenario& scenario_;
  };

  // Besides GoogleTest, the tests that loop over cases call this again to rebuild the folder a
  // previous case may have removed. It resets neither the journal nor the clock nor the recorded
  // exit code.
  void SetUp() override {
    folder = temp.path() / "orvane-client";
    std::filesystem::create_directories(folder / "resources");
    test::write_file(folder / "Uninstall Orvane Client.exe", "MZ");
    test::write_file(folder / "resources" / "app.pak", "data");
    // A directory with a program's name, for the a_folder case: a check for mere existence would
    // accept it.
    std::filesystem::create_directories(folder / "a folder.exe");
  }

  Result<void> remove(const Scenario& scenario) {
    LegacyInstallation installation{"Orvane Client", folder, std::nullopt};
    switch (scenario.uninstaller) {
      case Uninstaller::absent:
        break;
      case Uninstaller::present:
        installation.uninstaller = folder / "Uninstall Orvane Client.exe";
        break;
      case Uninstaller::missing_file:
        installation.uninstaller = folder / "Uninstall.exe";
        break;
      case Uninstaller::a_folder:
        installation.uninstaller = folder / "a folder.exe";
        break;
    }
    // Store, launcher and the lambdas below refer to locals and to the fixture, so they are valid
    // only during this call. All of them append to the same journal, which is what makes the order
    // across them comparable.
    JournalingStore files(journal, scenario.folder_removal_fails);
    Launcher launcher(*this, scenario);
    LegacyRemovalSystem system{files, launcher, clock,
                               [&](std::string_view key_name) -> Result<void> {
                                 journal.push_back("delete entry " + std::string(key_name));
                                 if (scenario.entry_deletion_fails) return fail(SetupErrorKind::registry, "delete 5");
                                 return {};
                               },
                               [&](std::string_view text) { journal.push_back("log " + std::string(text)); }};
    return remove_legacy_installation(installation, system);
  }

  // Built on demand because the folder is known only after SetUp() has run.
  std::string start_entry() const {
    return "start Uninstall Orvane Client.exe [/S] [/currentuser] [_?=" + path_text(folder) + "]";
  }
  std::string log_entry() const { return "log removed legacy " + path_text(folder); }

  TempFolder temp{"legacy-removal"};
  std::filesystem::path folder;
  FakeClock clock;
  std::optional<std::uint32_t> terminated;
  std::vector<std::string> journal;
};

TEST_F(LegacyRemovalTest, RunsTheUninstallerThenRemovesFolderAndEntry) {
  ASSERT_TRUE(remove({}));
  // The entry goes after the folder and the log line comes last, so the log reports only a removal
  // that is complete.
  EXPECT_EQ(journal, (std::vector<std::string>{start_entry(), "remove orvane-client", "delete entry Orvane Client",
                                               log_entry()}));
  EXPECT_FALSE(std::filesystem::exists(folder));
  // The wait took exactly the process's run time, so it did happen before the folder was removed
  // and added nothing of its own.
  EXPECT_EQ(clock.elapsed(), 2'000ms);
  EXPECT_EQ(terminated, std::nullopt);
}

TEST_F(LegacyRemovalTest, WithoutAnExistingUninstallerNothingIsStarted) {
  // In the last two cases a path is named but is no regular file. The removal treats that like
  // having no uninstaller and still succeeds.
  for (const Uninstaller uninstaller : {Uninstaller::absent, Uninstaller::missing_file, Uninstaller::a_folder}) {
    SCOPED_TRACE(static_cast<int>(uninstaller));
    journal.clear();
    SetUp();
    ASSERT_TRUE(remove({.uninstaller = uninstaller}));
    EXPECT_EQ(journal, (std::vector<std::string>{"remove orvane-client", "delete entry Orvane Client", log_entry()}));
    EXPECT_FALSE(std::filesystem::exists(folder));
  }
}

TEST_F(LegacyRemovalTest, AFolderTheUninstallerRemovedIsNotRemovedAgain) {
  ASSERT_TRUE(remove({.uninstaller_deletes_folder = true}));
  // There is no "remove" entry, as the folder is already gone after the wait, yet the list entry
  // is still deleted and the removal logged.
  EXPECT_EQ(journal, (std::vector<std::string>{start_entry(), "delete entry Orvane Client", log_entry()}));
}

// Each failure ends the removal where it happens: what comes after it is left for the
// next run, which finds the installation again through its entry.
TEST_F(LegacyRemovalTest, TheFirstFailureEndsTheRemoval) {
  struct Case {
    const char* label;
    Scenario scenario;
    SetupError error;
    std::vector<std::string> journal;
    bool folder_remains;
  };
  // The journal of each case ends with the step that failed. Only in the last case is the folder
  // gone while the entry stays, since the entry is deleted after the folder.
  const std::vector<Case> cases = {
      {"uninstaller cannot start",
       {.run = Run::cannot_start},
       SetupError(SetupErrorKind::file_system, "entity not found"),
       {start_entry()},
       true},
      {"uninstaller runs too long",
       {.run = Run::hangs},
       SetupError(SetupErrorKind::application_running),
       {start_entry()},
       true},
      {"folder cannot be removed",
       {.folder_removal_fails = true},
       SetupError(SetupErrorKind::file_system, "permission denied"),
       {start_entry(), "remove orvane-client"},
       true},
      {"entry cannot be deleted",
       {.entry_deletion_fails = true},
       SetupError(SetupErrorKind::registry, "delete 5"),
       {start_entry(), "remove orvane-client", "delete entry Orvane Client"},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    journal.clear();
    // The clock runs on from case to case. After the hanging case it stands past 2'000 ms, so the
    // later uninstallers count as ended at the first look.
    SetUp();
    const Result<void> removed = remove(c.scenario);
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error(), c.error);
    EXPECT_EQ(journal, c.journal);
    EXPECT_EQ(std::filesystem::exists(folder), c.folder_remains);
  }
  // Checked once after the loop: only the hanging case calls terminate(), and neither SetUp() nor
  // the later cases clear the value.
  EXPECT_EQ(terminated, kUninstallerTerminatedExitCode);
}

TEST(LegacyShortcutsTest, RemovesOnlyTheEarlierGenerationsShortcuts) {
  TempFolder temp("legacy-shortcuts");
  const std::filesystem::path desktop = temp.path() / "Desktop";
  const std::filesystem::path programs = temp.path() / "Programs";
  std::filesystem::create_directories(desktop);
  std::filesystem::create_directories(programs / "Orvane Client" / "Tools");
  std::filesystem::create_directories(programs / "Orvane Client Beta");
  // Near misses that a match by prefix, or by file name in any folder, would delete: a longer
  // product name, a further extension, and the exact shortcut name inside another product's
  // folder.
  const std::vector<std::filesystem::path> kept = {
      desktop / "Orvane Client Beta.lnk", desktop / "Orvane Kell.lnk", desktop / "Orvane Client.lnk.bak",
      programs / "Orvane Client Beta" / "Orvane Client.lnk", programs / "Orvane Kell.lnk"};
  for (const auto& file : kept) test::write_file(file, "link");
  test::write_file(desktop / "Orvane Client.lnk", "link");
  test::write_file(programs / "Orvane Client.lnk", "link");
  // Lies two levels down and has a different name, so it disappears only if the whole "Orvane
  // Client" folder is removed as a tree.
  test::write_file(programs / "Orvane Client" / "Tools" / "Uninstall.lnk", "link");

  test::HostFileStore files;
  remove_legacy_shortcuts(files, desktop, programs);
  EXPECT_FALSE(std::filesystem::exists(desktop / "Orvane Client.lnk"));
  EXPECT_FALSE(std::filesystem::exists(programs / "Orvane Client.lnk"));
  EXPECT_FALSE(std::filesystem::exists(programs / "Orvane Client"));
  for (const auto& file : kept) EXPECT_TRUE(std::filesystem::exists(file)) << file;

  // Nothing left to delete is no failure, and nothing else is touched.
  remove_legacy_shortcuts(files, desktop, programs);
  for (const auto& file : kept) EXPECT_TRUE(std::filesystem::exists(file)) << file;
}

}  // namespace
}  // namespace setup
