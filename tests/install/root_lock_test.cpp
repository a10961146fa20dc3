// The install root's lock: its name, and when a run waits, goes on or gives up.
#include "install/root_lock.h"

#include <gtest/gtest.h>

#include "common/utf.h"
#include "support/scripted_lock.h"

namespace setup {
namespace {

TEST(RootLockNameTest, EverySpellingOfOneFolderNamesOneLock) {
  // The SHA-256 of the comparison form "c:\orvanekell", from Python's hashlib.
  const std::string expected =
      "Local\\OrvaneKellSetup-root-ed1e5819a92d443d72352ea42bca1b7c0b5166f8589af2809691d01a067aebc8";
  for (const char* spelling : {"C:\\OrvaneKell", "c:\\ORVANEKELL\\", "C:/OrvaneKell/"}) {
    EXPECT_EQ(root_lock_name(path_from_text(spelling)), expected) << spelling;
  }
  EXPECT_EQ(root_lock_name(path_from_text("D:\\Spiele\\\xC3\x96L\xC3\x87\xC3\x9C")),
            "Local\\OrvaneKellSetup-root-b1b6e9970ab7e218b48918774c9c7f5a393533f7aa6702c710da37973bb45101");
}

TEST(RootLockNameTest, OtherFoldersNameOtherLocksOfOneLength) {
  const std::string name = root_lock_name(path_from_text("C:\\OrvaneKell"));
  // A root far longer than an object name may be still gives a name of the same length,
  // with no backslash after the namespace.
  const std::string deep = root_lock_name(path_from_text("C:\\" + std::string(2000, 'x')));
  for (const std::string& other : {root_lock_name(path_from_text("C:\\OrvaneKell2")),
                                   root_lock_name(path_from_text("C:\\Games\\OrvaneKell")), deep}) {
    EXPECT_NE(other, name);
    EXPECT_EQ(other.size(), name.size());
    EXPECT_EQ(other.find('\\', 6), std::string::npos);
  }
}

struct WaitRow {
  const char* name;
  std::deque<Result<LockWait>> answers;
  int stop_at_ask;  // the stop check answers yes from this ask on (0: never)
  std::optional<SetupErrorKind> error;
  std::vector<std::string> journal;
  int asks;
};

TEST(LockInstallRootTest, WaitsWhileHeldAndGivesUpOnlyWhenStoppedOrBroken) {
  const Result<LockWait> held = LockWait::held;
  const Result<LockWait> broken = fail(SetupErrorKind::file_system, "invalid handle");
  const std::vector<WaitRow> rows = {
      {"free", {}, 0, std::nullopt, {"wait", "release"}, 0},
      {"held, then let go", {held, held, held}, 0, std::nullopt, {"wait", "wait", "wait", "wait", "release"}, 3},
      {"its holder was killed", {held, LockWait::abandoned}, 0, std::nullopt, {"wait", "wait", "release"}, 1},
      {"stopped while held", {held, held, held}, 2, SetupErrorKind::cancelled, {"wait", "wait"}, 2},
      {"a stop asked for once the lock is free changes nothing",
       {held},
       2,
       std::nullopt,
       {"wait", "wait", "release"},
       1},
      {"the wait fails", {held, broken}, 0, SetupErrorKind::file_system, {"wait", "wait"}, 1},
  };
  for (const WaitRow& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<std::string> journal;
    std::vector<std::string> opened;
    const OpenNamedLock open = [&](std::string_view name) -> Result<std::unique_ptr<NamedLock>> {
      opened.emplace_back(name);
      return std::make_unique<test::ScriptedLock>(journal, row.answers);
    };
    int asks = 0;
    const StopFn stop = [&] { return ++asks >= row.stop_at_ask && row.stop_at_ask > 0; };
    {
      auto lock = lock_install_root(path_from_text("C:\\OrvaneKell"), open, stop);
      ASSERT_EQ(lock.has_value(), !row.error.has_value());
      if (row.error) {
        EXPECT_EQ(lock.error().kind(), *row.error);
      }
    }
    EXPECT_EQ(journal, row.journal);
    EXPECT_EQ(asks, row.asks);
    EXPECT_EQ(opened, std::vector<std::string>{root_lock_name(path_from_text("C:\\OrvaneKell"))});
  }
}

TEST(LockInstallRootTest, ALockThatCannotBeOpenedEndsTheRun) {
  const OpenNamedLock open = [](std::string_view) -> Result<std::unique_ptr<NamedLock>> {
    return fail(SetupErrorKind::file_system, "access denied");
  };
  auto lock = lock_install_root(path_from_text("C:\\OrvaneKell"), open, [] { return false; });
  ASSERT_FALSE(lock);
  EXPECT_EQ(lock.error(), SetupError(SetupErrorKind::file_system, "access denied"));
}

TEST(LockInstallRootTest, AMovedLockIsReleasedOnce) {
  std::vector<std::string> journal;
  {
    RootLock first = test::journaled_root_lock(journal);
    RootLock second(std::move(first));
  }
  EXPECT_EQ(journal, std::vector<std::string>{"release"});
}

}  // namespace
}  // namespace setup
