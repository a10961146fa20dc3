// Removing an installation over real files with a stand-in system: the order of the steps,
// what a failure at each of them leaves, and the move to a temporary copy.
#include "install/uninstall.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/command_line_quote.h"
#include "common/utf.h"
#include "dev/interrupting_file_store.h"
#include "startup/command_line.h"
#include "support/host_file_store.h"
#include "support/scripted_lock.h"
#include "support/temp_folder.h"

namespace setup {
namespace {

// The real files, with the removal of one chosen path made to fail. The removal of the
// root, which goes only when empty, is told in the system's journal.
class FailingFileStore final : public test::HostFileStore {
 public:
  // Compared as a whole path in both overrides below, so a test need not know whether an item goes
  // as a file or as a tree. A path that names no item, such as the root joined with "wait", makes
  // no removal fail.
  std::filesystem::path fail_on;
  // Dereferenced unchecked when the root is removed, so it must be set before a run; the fixture
  // points it at the calls of its system.
  std::vector<std::string>* journal = nullptr;

  // The refusal comes before the real store is reached, so the item is still whole on disk after
  // the failure.
  Result<void> remove_file(const std::filesystem::path& file) override {
    if (file == fail_on) return fail(SetupErrorKind::file_system, "sharing violation");
    return HostFileStore::remove_file(file);
  }
  Result<void> remove_tree(const std::filesystem::path& folder) override {
    if (folder == fail_on) return fail(SetupErrorKind::file_system, "access denied");
    return HostFileStore::remove_tree(folder);
  }
  // The entry is written before the attempt, so "root" in the journal means the removal was tried,
  // not that the folder is gone.
  Result<void> remove_empty_folder(const std::filesystem::path& folder) override {
    journal->push_back("root");
    return HostFileStore::remove_empty_folder(folder);
  }
};

// Journals every system step; the registry entry and the shortcuts are flags.
class RecordingSystem final : public UninstallSystem {
 public:
  std::optional<std::filesystem::path> location;
  // Matched against the names that step() is given: wait, shortcuts and entry. Any other text,
  // such as an item's name, fails none of them.
  std::string fail_step;
  // One list in order of time, shared by this system, the file store's journal pointer and the
  // lock handed out below, whose end shows as "release". That is how tests can compare the order
  // of steps taken by different objects.
  std::vector<std::string> calls;
  // The folders given to the latest wait, kept even when that wait fails.
  std::vector<std::filesystem::path> watched;
  // Both flags start as true and are cleared only by a step that succeeds, so true after a run
  // means the thing is still there.
  bool shortcuts = true;
  bool entry = true;
  // What the run that held the lock left registered, once it let go: a missing entry or
  // another root.
  std::optional<std::optional<std::filesystem::path>> location_after_wait;
  // Returned after the attempt is journaled and after any notice of waiting, but before the
  // registration changes and before a lock exists, so such a run has no "release".
  std::optional<SetupError> lock_error;
  // The lock is found held (the uninstall is told it waits) before it is taken or fails.
  bool lock_held_first = false;
  // Its last part gives the journal entry "lock Default", which sets it apart from the "lock
  // OrvaneKell" of the fixture's root.
  std::filesystem::path default_root = path_from_text("C:/Default");
  std::vector<std::pair<std::filesystem::path, std::string>> log_lines;

  // Every read is journaled, because the tests check that the location is read once before the
  // lock and again under it.
  std::optional<std::filesystem::path> registered_install_location() override {
    calls.push_back("location");
    return location;
  }
  std::filesystem::path default_install_root() override { return default_root; }
  Result<RootLock> lock_install_root(const std::filesystem::path& root,
                                     const std::function<void()>& on_waiting) override {
    calls.push_back("lock " + path_text(root.filename()));
    if (lock_held_first) on_waiting();
    if (lock_error) return std::unexpected(*lock_error);
    // The exchange empties the outer optional, so the registration changes at the first lock taken
    // and not at later ones. With "Elsewhere" as the new root, the second lock finds the location
    // unchanged and the run can go on instead of switching roots again.
    if (location_after_wait) location = *std::exchange(location_after_wait, std::nullopt);
    return test::journaled_root_lock(calls);
  }
  Result<void> wait_for_clients_to_exit(const std::vector<std::filesystem::path>& folders) override {
    watched = folders;
    return step("wait", SetupErrorKind::application_running);
  }
  Result<void> delete_shortcuts() override {
    auto done = step("shortcuts", SetupErrorKind::file_system);
    if (done) shortcuts = false;
    return done;
  }
  Result<void> delete_uninstall_entry() override {
    auto done = step("entry", SetupErrorKind::registry);
    if (done) entry = false;
    return done;
  }
  // Nothing reaches the disk: the file and the text are kept in memory, so the planted setup.log
  // keeps its content and the lines can be compared exactly.
  void append_setup_log(const std::filesystem::path& log_file, std::string_view text) override {
    calls.push_back("log");
    log_lines.emplace_back(log_file, std::string(text));
  }

 private:
  // The name is journaled before the outcome is chosen, so a failing step is the last one in the
  // calls before the lock's release.
  Result<void> step(const std::string& name, SetupErrorKind kind) {
    calls.push_back(name);
    if (name == fail_step) return fail(kind);
    return {};
  }
};

// Names relative to the root, in the order of removal. The failure test turns positions in this
// list into the items expected to remain, so a new or moved name shifts its from(n) cases too.
constexpr const char* kItemNames[] = {"Orvane Kell",         ".staging", ".previous", ".download",
                                      "OrvaneKellSetup.exe", "setup.log"};

class UninstallTest : public ::testing::Test {
 protected:
  // By default the temporary root is the registered one. Tests that assign a new RecordingSystem
  // lose that location and must set it again, but the journal pointer stays good, since the
  // assignment replaces the content of the same calls vector.
  UninstallTest() {
    system_.location = layout_.root;
    files_.journal = &system_.calls;
  }

  // Every item of an installation in the middle of an update, as the disk may hold them.
  void plant_installation() {
    std::filesystem::create_directories(layout_.app_dir / "data");
    test::write_file(layout_.app_exe, "client");
    test::write_file(layout_.app_dir / "data" / "pak0", "pak");
    std::filesystem::create_directories(layout_.staging_dir / "data");
    test::write_file(layout_.staging_dir / "data" / "pak1", "staged");
    std::filesystem::create_directories(layout_.previous_dir);
    test::write_file(layout_.previous_dir / "Orvane Kell.exe", "old client");
    std::filesystem::create_directories(layout_.download_dir);
    test::write_file(layout_.download_dir / "OrvaneKell-2.4.0-win-x64.zip.partial", "partial");
    test::write_file(layout_.setup_exe, "setup");
    test::write_file(layout_.log_file, "log");
  }

  // The names of the items still present, in removal order.
  std::vector<std::string> remaining_items() {
    std::vector<std::string> names;
    for (const char* name : kItemNames) {
      // symlink_status looks at the link itself, so a link left behind counts as present even when
      // its target is gone.
      if (std::filesystem::exists(std::filesystem::symlink_status(layout_.root / name))) names.push_back(name);
    }
    return names;
  }

  // Reads system_ and files_ as they stand at the call, so a test scripts both first.
  Result<void> uninstall() { return remove_installation(system_, files_); }

  // Must stay declared before layout_, whose initializer asks it for its path.
  test::TempFolder temp_{"uninstall-test"};
  InstallLayout layout_ = layout_for_root(temp_.path() / "OrvaneKell");
  RecordingSystem system_;
  FailingFileStore files_;
};

TEST_F(UninstallTest, EverythingGoesInOrderAndTheEmptyRootWithIt) {
  plant_installation();
  ASSERT_TRUE(uninstall());
  // The location is read before the lock, to learn which root to lock, and again once the lock is
  // held. The removals of the six items leave no entry here; the failure test below shows that
  // they fall between "shortcuts" and "entry".
  EXPECT_EQ(system_.calls, (std::vector<std::string>{"location", "lock OrvaneKell", "location", "wait", "shortcuts",
                                                     "entry", "root", "release"}));
  // Only the application's folder is watched for running clients, not the whole root.
  EXPECT_EQ(system_.watched, std::vector<std::filesystem::path>{layout_.app_dir});
  EXPECT_FALSE(std::filesystem::exists(layout_.root));
  EXPECT_FALSE(system_.shortcuts);
  EXPECT_FALSE(system_.entry);
}

// Each row makes one step fail and then checks four things: the error's kind, the calls made, the
// items left and whether the shortcuts remain. The registry entry and the root must survive every
// one of these failures, so that a later run can still find the installation and finish it.
TEST_F(UninstallTest, AFailureStopsAtItsStepAndLeavesEverythingAfterIt) {
  const std::vector<std::string> all(std::begin(kItemNames), std::end(kItemNames));
  // The items from a position to the end: from(4) gives OrvaneKellSetup.exe and setup.log, which
  // is what stays when the fifth removal fails.
  const auto from = [&](std::size_t first) { return std::vector<std::string>(all.begin() + first, all.end()); };
  struct Case {
    std::string fail_step;  // a system step, or the item whose removal fails
    SetupErrorKind error;
    std::vector<std::string> calls;
    std::vector<std::string> remaining;
    bool shortcuts_remain;
  };
  const std::vector<std::string> locked = {"location", "lock OrvaneKell", "location"};
  // Puts the steps between the shared start and the release: {"wait"} becomes location, lock
  // OrvaneKell, location, wait, release. The release closes every list because the lock is let go
  // on failure as well.
  const auto then = [&](std::vector<std::string> steps) {
    std::vector<std::string> calls = locked;
    calls.insert(calls.end(), steps.begin(), steps.end());
    calls.emplace_back("release");
    return calls;
  };
  // Shared by the failure of the shortcuts and by those of all six items, since item removals are
  // not journaled. These rows differ in the items that remain and in the shortcuts flag.
  const std::vector<std::string> through_shortcuts = then({"wait", "shortcuts"});
  // The last row has no items left although the uninstall failed: the entry goes after all files,
  // and the root only after the entry, so an empty root is still there.
  const Case cases[] = {
      {"wait", SetupErrorKind::application_running, then({"wait"}), all, true},
      {"shortcuts", SetupErrorKind::file_system, through_shortcuts, all, true},
      {"Orvane Kell", SetupErrorKind::file_system, through_shortcuts, from(0), false},
      {".staging", SetupErrorKind::file_system, through_shortcuts, from(1), false},
      {".previous", SetupErrorKind::file_system, through_shortcuts, from(2), false},
      {".download", SetupErrorKind::file_system, through_shortcuts, from(3), false},
      {"OrvaneKellSetup.exe", SetupErrorKind::file_system, through_shortcuts, from(4), false},
      {"setup.log", SetupErrorKind::file_system, through_shortcuts, from(5), false},
      {"entry", SetupErrorKind::registry, then({"wait", "shortcuts", "entry"}), {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fail_step);
    // A folder for each row, so that what the row before left behind cannot be counted as
    // remaining.
    test::TempFolder temp("uninstall-case");
    layout_ = layout_for_root(temp.path() / "OrvaneKell");
    // Clears the calls, the flags and the location of the previous row in one go.
    system_ = RecordingSystem();
    system_.location = layout_.root;
    plant_installation();
    system_.fail_step = c.fail_step;
    files_.fail_on = layout_.root / c.fail_step;

    const Result<void> removed = uninstall();
    // Has to stop the test here, because asking a successful result for its error is not allowed.
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error().kind(), c.error);
    EXPECT_EQ(system_.calls, c.calls);
    EXPECT_EQ(remaining_items(), c.remaining);
    EXPECT_EQ(system_.shortcuts, c.shortcuts_remain);
    EXPECT_TRUE(system_.entry);
    EXPECT_TRUE(std::filesystem::is_directory(layout_.root));
  }
}

TEST_F(UninstallTest, ItemsAlreadyGoneAreSkipped) {
  // What a run that failed at the setup copy leaves, removed by the next run.
  std::filesystem::create_directories(layout_.root);
  // The two items that come last in the removal order, equal to from(4) in the test above. The
  // four missing ones must neither fail the run nor change its steps.
  test::write_file(layout_.setup_exe, "setup");
  test::write_file(layout_.log_file, "log");
  ASSERT_TRUE(uninstall());
  EXPECT_EQ(system_.calls, (std::vector<std::string>{"location", "lock OrvaneKell", "location", "wait", "shortcuts",
                                                     "entry", "root", "release"}));
  EXPECT_FALSE(std::filesystem::exists(layout_.root));
}

TEST_F(UninstallTest, WhatElseLivesInTheRootStaysAndSoDoesTheRoot) {
  plant_installation();
  std::filesystem::create_directories(layout_.root / "Games" / "Vale");
  test::write_file(layout_.root / "Games" / "Vale" / "game.pak", "the user's game");
  test::write_file(layout_.root / "setup.log.old", "not one of ours");
  ASSERT_TRUE(uninstall());
  // Compares only the six known names, so the extra folder and file in the root do not appear here
  // and are checked on their own below.
  EXPECT_EQ(remaining_items(), std::vector<std::string>{});
  EXPECT_EQ(test::read_file(layout_.root / "Games" / "Vale" / "game.pak"), "the user's game");
  EXPECT_TRUE(std::filesystem::exists(layout_.root / "setup.log.old"));
  EXPECT_FALSE(system_.entry);
  // The last call is "release", so the one before it shows that the root's removal was tried. It
  // could not succeed with the user's files inside, and yet the uninstall as a whole did and the
  // entry is gone.
  EXPECT_EQ(system_.calls.end()[-2], "root");
}

// Every change on disk goes through the run's files, the root's removal too, so the
// development twin's kill switch, which counts those changes, can strike at each of them.
TEST_F(UninstallTest, EveryRemovalIsAChangeOfTheRunsFiles) {
  plant_installation();
  // Wraps the fixture's files and asks the callback before each change, with numbers that start at
  // 1; an error from it refuses that change. With six items, change 7 is the root's.
  InterruptingFileStore counted(files_, [](std::uint64_t change) -> Result<void> {
    if (change == 7) return fail(SetupErrorKind::file_system, "interrupted");
    return {};
  });
  // The refused seventh change does not fail the run: a root that stays is no error at this point.
  ASSERT_TRUE(remove_installation(system_, counted));
  EXPECT_EQ(counted.changes(), 7u);  // the six items, then the root
  EXPECT_EQ(remaining_items(), std::vector<std::string>{});
  EXPECT_FALSE(system_.entry);
  // The seventh change, refused here, was the root's removal: the empty root stays.
  EXPECT_TRUE(std::filesystem::is_directory(layout_.root));
}

TEST_F(UninstallTest, TheRemovalWaitsForTheRootsLockAndReadsTheEntryAgainUnderIt) {
  const std::filesystem::path other = temp_.path() / "Elsewhere";
  struct Case {
    const char* name;
    // What is registered once the lock is had; an empty value means that the entry has gone.
    std::optional<std::filesystem::path> after_wait;
    std::vector<std::string> calls;
    // Whether the items of the first root, OrvaneKell, are gone afterwards. The scripted holder of
    // the lock only changes the registration and deletes no files, so they remain even where the
    // entry went.
    bool removed;
  };
  // When the second read gives another answer than the first, the lock in hand belongs to the
  // wrong root. It is released before the next one is taken, so the run never holds two, and the
  // location is then read again under the new lock.
  const Case cases[] = {
      {"the entry stays",
       layout_.root,
       {"location", "lock OrvaneKell", "location", "wait", "shortcuts", "entry", "root", "release"},
       true},
      // An uninstall that held the lock removed the installation already.
      // Its shortcuts and entry go under the lock an install of the default root takes.
      {"the entry went",
       std::nullopt,
       {"location", "lock OrvaneKell", "location", "release", "lock Default", "location", "shortcuts", "entry",
        "release"},
       false},
      // An install that held it registered another root, whose lock is taken instead.
      {"another root",
       other,
       {"location", "lock OrvaneKell", "location", "release", "lock Elsewhere", "location", "wait", "shortcuts",
        "entry", "root", "release"},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    system_ = RecordingSystem();
    system_.location = layout_.root;
    // The outer optional is filled even when the case's value is empty. That is how "the entry
    // went" differs from a holder that changed nothing.
    system_.location_after_wait = c.after_wait;
    // Planted anew for each case, as the first one removes everything.
    plant_installation();
    ASSERT_TRUE(uninstall());
    EXPECT_EQ(system_.calls, c.calls);
    EXPECT_EQ(remaining_items().empty(), c.removed);
  }
}

TEST_F(UninstallTest, ALockThatCannotBeHadRemovesNothing) {
  plant_installation();
  system_.lock_error = SetupError(SetupErrorKind::file_system, "access denied");
  ASSERT_FALSE(uninstall());
  // The run ends at the lock: no second read of the location, no step, and no "release", since no
  // lock was given. There is no "log" either, because nothing had waited.
  EXPECT_EQ(system_.calls, (std::vector<std::string>{"location", "lock OrvaneKell"}));
  EXPECT_EQ(remaining_items(), std::vector<std::string>(std::begin(kItemNames), std::end(kItemNames)));
  EXPECT_TRUE(system_.shortcuts);
}

TEST_F(UninstallTest, WithoutARegisteredLocationOnlyTheShortcutsAndTheEntryGoUnderTheDefaultRootsLock) {
  // An install of the default root registers under its lock: the two never meet half done.
  plant_installation();
  // The files are on disk but nothing registered points to them, so they must survive; the run has
  // no root it may remove.
  system_.location.reset();
  ASSERT_TRUE(uninstall());
  EXPECT_EQ(system_.calls,
            (std::vector<std::string>{"location", "lock Default", "location", "shortcuts", "entry", "release"}));
  EXPECT_EQ(remaining_items(), std::vector<std::string>(std::begin(kItemNames), std::end(kItemNames)));

  // A new system has no location, which is the state wanted here. The failing shortcuts must keep
  // the entry from being deleted, and the default root's lock is still released.
  system_ = RecordingSystem();
  system_.fail_step = "shortcuts";
  ASSERT_FALSE(uninstall());
  EXPECT_EQ(system_.calls, (std::vector<std::string>{"location", "lock Default", "location", "shortcuts", "release"}));
  EXPECT_TRUE(system_.entry);

  // An install registered a root while the uninstall waited: that root is removed.
  system_ = RecordingSystem();
  system_.location.reset();
  // The first read finds nothing and locks Default; the second finds OrvaneKell, so the lock is
  // exchanged and a full removal follows under the right one. The items still lie there from the
  // start of the test, as neither run before touched them.
  system_.location_after_wait = layout_.root;
  ASSERT_TRUE(uninstall());
  EXPECT_EQ(system_.calls,
            (std::vector<std::string>{"location", "lock Default", "location", "release", "lock OrvaneKell", "location",
                                      "wait", "shortcuts", "entry", "root", "release"}));
  EXPECT_EQ(remaining_items(), std::vector<std::string>{});
}

TEST_F(UninstallTest, AWaitForTheLockIsWrittenIntoTheRootsLogAndAWaitThatEndsTheRunToo) {
  plant_installation();
  system_.lock_held_first = true;
  system_.lock_error = SetupError(SetupErrorKind::root_busy);
  ASSERT_FALSE(uninstall());
  const std::vector<std::pair<std::filesystem::path, std::string>> lines = {
      {layout_.log_file, "waiting for another setup on " + path_text(layout_.root)},
      {layout_.log_file, "failed error.setup.root_busy"}};
  EXPECT_EQ(system_.log_lines, lines);
  EXPECT_EQ(remaining_items(), std::vector<std::string>(std::begin(kItemNames), std::end(kItemNames)));
  EXPECT_TRUE(system_.shortcuts);
  EXPECT_TRUE(system_.entry);

  // The new system also drops the lock error, so this run waits and then gets the lock. Only the
  // line about waiting is written: a success adds none.
  system_ = RecordingSystem();
  system_.location = layout_.root;
  system_.lock_held_first = true;
  ASSERT_TRUE(uninstall());
  EXPECT_EQ(system_.log_lines.size(), 1u);
  EXPECT_EQ(remaining_items(), std::vector<std::string>{});
}

// A link among the items, or inside one, goes as a link: what it leads to is the user's.
TEST_F(UninstallTest, LinksAreRemovedWithoutTouchingWhatTheyLeadTo) {
  const std::filesystem::path outside = temp_.path() / "Saves";
  std::filesystem::create_directories(outside);
  test::write_file(outside / "slot1", "keep");
  // Also creates the root above it, without which the link in the application's place could not be
  // made.
  std::filesystem::create_directories(layout_.download_dir);
  std::error_code error;
  std::filesystem::create_directory_symlink(outside, layout_.app_dir, error);
  // Tried only when the first link worked, so one error value serves both. Where links are not
  // permitted the test is skipped before it removes anything.
  if (!error) std::filesystem::create_directory_symlink(outside, layout_.download_dir / "saves", error);
  if (error) GTEST_SKIP() << "no symbolic links here: " << error.message();

  ASSERT_TRUE(uninstall());
  EXPECT_EQ(remaining_items(), std::vector<std::string>{});
  // Proves that neither the link standing for a whole item nor the one inside a removed tree was
  // followed into the folder.
  EXPECT_EQ(test::read_file(outside / "slot1"), "keep");
}

// Keeps a missing text missing, so that "unknown" does not turn into an empty path.
std::optional<std::filesystem::path> optional_path(const std::optional<std::string>& text) {
  return text ? std::optional(path_from_text(*text)) : std::nullopt;
}

TEST(TemporaryCopyTest, OnlyAProcessInsideTheRegisteredLocationMoves) {
  const std::vector<std::string> plain = {"C:\\OrvaneKell\\OrvaneKellSetup.exe", "--uninstall"};
  struct Case {
    const char* label;
    std::optional<std::string> location;
    std::optional<std::string> running;
    std::vector<std::string> args;
    bool moves;
  };
  // The process has to move only when the location and its own path are known, the path lies
  // inside the location and the flag is absent. Letter case is ignored in paths but counts in the
  // flag. C:\OrvaneKell2 begins with the text of C:\OrvaneKell, yet it is a sibling folder, so
  // comparing prefixes alone would be wrong.
  const Case cases[] = {
      {"setup copy of the root", "C:\\OrvaneKell", "C:\\OrvaneKell\\OrvaneKellSetup.exe", plain, true},
      {"letter case differs", "C:\\OrvaneKell\\", "c:\\ORVANEKELL\\OrvaneKellSetup.EXE", plain, true},
      {"deeper inside", "C:\\OrvaneKell", "C:\\OrvaneKell\\Orvane Kell\\tools\\setup.exe", plain, true},
      {"no registered location", std::nullopt, "C:\\OrvaneKell\\OrvaneKellSetup.exe", plain, false},
      {"own path unknown", "C:\\OrvaneKell", std::nullopt, plain, false},
      {"a downloaded setup", "C:\\OrvaneKell", "C:\\Users\\Ay\\Downloads\\OrvaneKellSetup.exe", plain, false},
      {"a root that only starts alike", "C:\\OrvaneKell", "C:\\OrvaneKell2\\OrvaneKellSetup.exe", plain, false},
      {"the temporary copy",
       "C:\\OrvaneKell",
       "C:\\OrvaneKell\\OrvaneKellSetup.exe",
       {"x", "--uninstall", "--from-temporary"},
       false},
      {"the flag is case-sensitive",
       "C:\\OrvaneKell",
       "C:\\OrvaneKell\\OrvaneKellSetup.exe",
       {"x", "--uninstall", "--FROM-TEMPORARY"},
       true},
      {"the flag is matched whole",
       "C:\\OrvaneKell",
       "C:\\OrvaneKell\\OrvaneKellSetup.exe",
       {"x", "--uninstall", "--from-temporary=1"},
       true},
  };
  test::HostFileStore files;
  for (const Case& c : cases) {
    EXPECT_EQ(needs_temporary_copy(optional_path(c.location), optional_path(c.running), c.args, files), c.moves)
        << c.label;
  }
}

// A setup started under a name that no path comparison can place inside the installation
// (a folder link stands in for an 8.3 short name such as C:\ORVANE~1) is inside it on disk;
// doubled separators are inside by the path rule already.
TEST(TemporaryCopyTest, InsideUnderAnotherNameOfTheRoot) {
  test::TempFolder temp("uninstall-alias");
  const std::filesystem::path root = temp.path() / "OrvaneKell";
  const std::filesystem::path other = temp.path() / "elsewhere" / "OrvaneKellSetup.exe";
  // Both setups have the same name and the same bytes, so neither can be what marks a program as
  // part of the installation.
  for (const std::filesystem::path& setup : {root / "OrvaneKellSetup.exe", other}) {
    std::filesystem::create_directories(setup.parent_path());
    test::write_file(setup, "setup");
  }
  const std::vector<std::string> args = {"OrvaneKellSetup.exe", "--uninstall"};
  // The flag splits the two questions: without it a process may need to move, with it the process
  // is the copy and may have to wait for its starter. Both must agree on what lies inside the
  // root.
  const std::vector<std::string> copy_args = {"OrvaneKellUninstall-8.exe", "--uninstall", "--from-temporary"};
  test::HostFileStore files;
  const std::filesystem::path doubled = path_from_text(path_text(temp.path()) + "//OrvaneKell//OrvaneKellSetup.exe");
  EXPECT_TRUE(needs_temporary_copy(root, doubled, args, files));
  EXPECT_TRUE(waits_for_starting_process(copy_args, root, doubled, files));

  std::error_code no_links;
  // The doubled separators are checked before this, so a system without links still runs that half
  // of the test.
  std::filesystem::create_directory_symlink(root, temp.path() / "ORVANE~1", no_links);
  if (no_links) GTEST_SKIP() << "no symbolic links here: " << no_links.message();
  const std::filesystem::path aliased = temp.path() / "ORVANE~1" / "OrvaneKellSetup.exe";
  EXPECT_TRUE(needs_temporary_copy(root, aliased, args, files));
  EXPECT_TRUE(waits_for_starting_process(copy_args, root, aliased, files));
  // Another folder with the same files is not the installation.
  EXPECT_FALSE(needs_temporary_copy(root, other, args, files));
  EXPECT_FALSE(waits_for_starting_process(copy_args, root, other, files));
}

TEST(TemporaryCopyTest, WaitsOnlyForASetupProgramOfTheInstallationThatStartedIt) {
  const std::vector<std::string> copy_args = {"C:\\Temp\\OrvaneKellUninstall-8.exe", "--uninstall", "--from-temporary"};
  struct Case {
    const char* label;
    std::vector<std::string> args;
    std::optional<std::string> location;
    std::optional<std::string> starter;
    bool waits;
  };
  // Waiting needs the flag, a registered location and a known starter inside it. Each false row
  // breaks one of these conditions and keeps the others.
  const Case cases[] = {
      {"started by the setup copy", copy_args, "C:\\OrvaneKell", "C:\\OrvaneKell\\OrvaneKellSetup.exe", true},
      {"letter case differs", copy_args, "C:\\OrvaneKell", "c:\\orvanekell\\ORVANEKELLSETUP.EXE", true},
      {"not the copy", {"C:\\x.exe", "--uninstall"}, "C:\\OrvaneKell", "C:\\OrvaneKell\\OrvaneKellSetup.exe", false},
      {"started by a shell", copy_args, "C:\\OrvaneKell", "C:\\Windows\\explorer.exe", false},
      {"starter unknown", copy_args, "C:\\OrvaneKell", std::nullopt, false},
      {"nothing registered", copy_args, std::nullopt, "C:\\OrvaneKell\\OrvaneKellSetup.exe", false},
  };
  test::HostFileStore files;
  for (const Case& c : cases) {
    EXPECT_EQ(waits_for_starting_process(c.args, optional_path(c.location), optional_path(c.starter), files), c.waits)
        << c.label;
  }
}

TEST(TemporaryCopyTest, NamedAfterTheStartingProcess) {
  const std::filesystem::path temp = path_from_text("C:\\Users\\Ay\\AppData\\Local\\Temp");
  EXPECT_EQ(temporary_uninstaller_path(temp, 4242), temp / "OrvaneKellUninstall-4242.exe");
  EXPECT_EQ(temporary_uninstaller_path(temp, 0), temp / "OrvaneKellUninstall-0.exe");
  // The largest 32-bit process id; formatted as a signed number it would come out as -1.
  EXPECT_EQ(temporary_uninstaller_path(temp, 4294967295u), temp / "OrvaneKellUninstall-4294967295.exe");
}

// The copy sees the same arguments in the same order, then the flag, whatever they hold.
TEST(TemporaryCopyTest, StartedWithTheSameArgumentsAndTheFlag) {
  const std::string copy = "C:\\Users\\Ay Bee\\AppData\\Local\\Temp\\OrvaneKellUninstall-8.exe";
  // Arguments that are easily damaged on the way: an empty one, one that ends in a backslash, one
  // with a quote, some with spaces and one outside ASCII. The spelling of "--UNINSTALL" has to
  // survive unchanged too.
  const std::vector<std::vector<std::string>> argument_lists = {
      {"C:\\OrvaneKell\\OrvaneKellSetup.exe", "--uninstall", "/S"},
      {"C:\\OrvaneKell\\OrvaneKellSetup.exe", "/s", "--UNINSTALL", "--feed", "https://x/a b", "", "C:\\end\\"},
      {"setup.exe", "a\"b", "\xC3\x87 \xF0\x9F\x98\x80", "--uninstall"},
  };
  for (const std::vector<std::string>& args : argument_lists) {
    const std::vector<std::string> arguments = temporary_copy_arguments(args);
    // Leaves out the first argument, the name the running program was started under, since the
    // copy gets its own.
    std::vector<std::string> expected(args.begin() + 1, args.end());
    expected.emplace_back("--from-temporary");
    EXPECT_EQ(arguments, expected);

    // A round trip: the arguments are quoted into one line and split again, and must come back
    // equal. The copy's path holds a space, so the program name needs correct quoting as well.
    const std::string line = program_command_line(path_from_text(copy), arguments);
    expected.insert(expected.begin(), copy);
    // The second argument must not show up in the result, as the line is not empty.
    EXPECT_EQ(split_command_line(*utf8_to_utf16(line), u"unused"), expected) << line;
  }
}

}  // namespace
}  // namespace setup
