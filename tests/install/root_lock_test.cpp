// The install root's lock: its name, and when a run waits, goes on or gives up.
#include "install/root_lock.h"

#include <gtest/gtest.h>

#include <memory>
#include <utility>

#include "common/utf.h"
#include "support/scripted_lock.h"

namespace setup {
namespace {

// The three spellings differ in letter case, slash direction and a trailing separator. Two runs
// that named the lock differently would not see each other, so the full name is pinned and not
// just its equality.
TEST(RootLockNameTest, EverySpellingOfOneFolderNamesOneLock) {
  // The SHA-256 of the comparison form "c:\orvanekell", from Python's hashlib.
  const std::string expected =
      "Local\\OrvaneKellSetup-root-ed1e5819a92d443d72352ea42bca1b7c0b5166f8589af2809691d01a067aebc8";
  for (const char* spelling : {"C:\\OrvaneKell", "c:\\ORVANEKELL\\", "C:/OrvaneKell/"}) {
    EXPECT_EQ(root_lock_name(path_from_text(spelling)), expected) << spelling;
  }
  // The last part of this path is given as UTF-8 bytes and has capital letters outside ASCII, so
  // the name also depends on how such letters are brought to the comparison form.
  EXPECT_EQ(root_lock_name(path_from_text("D:\\Spiele\\\xC3\x96L\xC3\x87\xC3\x9C")),
            "Local\\OrvaneKellSetup-root-b1b6e9970ab7e218b48918774c9c7f5a393533f7aa6702c710da37973bb45101");
}

TEST(RootLockNameTest, OtherFoldersNameOtherLocksOfOneLength) {
  const std::string name = root_lock_name(path_from_text("C:\\OrvaneKell"));
  // A root far longer than an object name may be still gives a name of the same length,
  // with no backslash after the namespace.
  const std::string deep = root_lock_name(path_from_text("C:\\" + std::string(2000, 'x')));
  // The first differs from the root by one added character, the second by a folder in between, the
  // third by its length.
  for (const std::string& other : {root_lock_name(path_from_text("C:\\OrvaneKell2")),
                                   root_lock_name(path_from_text("C:\\Games\\OrvaneKell")), deep}) {
    EXPECT_NE(other, name);
    EXPECT_EQ(other.size(), name.size());
    // "Local\" takes up positions 0 to 5, so the search from 6 finds any backslash after the
    // namespace, which Windows does not allow in an object name.
    EXPECT_EQ(other.find('\\', 6), std::string::npos);
  }
}

TEST(RootLockNameTest, AFolderIsNamedByItsVolumeAndFileId) {
  FolderIdentity folder;
  folder.volume_serial = 0x0123456789ABCDEF;
  // Gives the sixteen bytes the values f0 to ff, all different, so that a swapped or skipped byte
  // shows in the name. The serial starts with a zero digit, which shows that it is padded to
  // sixteen digits.
  for (std::size_t i = 0; i < folder.file_id.size(); ++i) folder.file_id[i] = static_cast<std::uint8_t>(0xF0 + i);
  EXPECT_EQ(root_lock_name(folder),
            "Local\\OrvaneKellSetup-folder-0123456789abcdef"
            "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff");
  // Each copy changes one part only, so both the volume and the file id are shown to count. File
  // ids are unique only within their volume.
  FolderIdentity other_volume = folder;
  other_volume.volume_serial = 1;
  FolderIdentity other_file = folder;
  other_file.file_id[15] = 0;
  EXPECT_NE(root_lock_name(other_volume), root_lock_name(folder));
  EXPECT_NE(root_lock_name(other_file), root_lock_name(folder));
}

// A clock that moves one poll on at every reading after the first, as a run whose lock
// waits each last a poll sees it.
std::function<std::chrono::steady_clock::time_point()> polling_clock() {
  // The state is held by shared pointers because std::function may be copied: all copies then go
  // on from the same time instead of each starting anew.
  auto now = std::make_shared<std::chrono::steady_clock::time_point>();
  auto first = std::make_shared<bool>(true);
  return [now, first] {
    // exchange gives back true only on the first reading, so the readings are 0, 1, 2 and so on,
    // in polls. Limits are thereby reached without any real waiting.
    if (!std::exchange(*first, false)) *now += kRootLockPoll;
    return *now;
  };
}

const std::filesystem::path kRoot = path_from_text("C:\\OrvaneKell");

struct WaitRow {
  const char* name;
  // What the scripted lock answers, in order. Once these run out the lock is acquired, so an empty
  // list is a free lock.
  std::deque<Result<LockWait>> answers;
  int stop_at_ask;  // the stop check answers yes from this ask on (0: never)
  std::optional<SetupErrorKind> error;
  // The waits and the release, in order. A row that fails has no "release", since the lock was
  // never taken.
  std::vector<std::string> journal;
  int asks;
  int limit_polls = 1000;
};

// Each held answer is followed by one ask of the stop check, so the number of asks equals the
// number of held answers. For "stopped while held": wait, ask 1 says no, wait, ask 2 says yes, and
// the run ends as cancelled after two waits.
TEST(LockInstallRootTest, WaitsWhileHeldUntilLetGoStoppedTimedOutOrBroken) {
  const Result<LockWait> held = LockWait::held;
  const Result<LockWait> broken = fail(SetupErrorKind::file_system, "invalid handle");
  // Ten held answers are more than the limit of three polls uses up, so that row can end only by
  // the limit.
  const std::deque<Result<LockWait>> held_long(10, held);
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
      {"held past the limit", held_long, 0, SetupErrorKind::root_busy, {"wait", "wait", "wait"}, 3, 3},
      {"let go at the last poll before the limit",
       {held, held},
       0,
       std::nullopt,
       {"wait", "wait", "wait", "release"},
       2,
       3},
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
    int told = 0;
    // The ask is counted before stop_at_ask is looked at, so rows that never stop still count
    // their asks.
    const RootLockWaiting waiting{[&] { return ++asks >= row.stop_at_ask && row.stop_at_ask > 0; }, [&] { ++told; },
                                  row.limit_polls * kRootLockPoll, polling_clock()};
    {
      // With no folder identity only the lock of the spelling is taken. The block ends the lock's
      // life, so its "release" is in the journal before the comparison below.
      auto lock = lock_install_root(kRoot, {open, [](const auto&) { return std::nullopt; }}, waiting);
      ASSERT_EQ(lock.has_value(), !row.error.has_value());
      if (row.error) {
        EXPECT_EQ(lock.error().kind(), *row.error);
      }
    }
    EXPECT_EQ(journal, row.journal);
    EXPECT_EQ(asks, row.asks);
    // Told once, at the first wait that found the lock held.
    EXPECT_EQ(told, row.asks > 0 ? 1 : 0);
    EXPECT_EQ(opened, std::vector<std::string>{root_lock_name(kRoot)});
  }
}

// A lock that journals its name with each step and answers "held" as often as asked.
class NamedScriptedLock final : public NamedLock {
 public:
  NamedScriptedLock(std::vector<std::string>& journal, std::string name, int held)
      : journal_(journal), name_(std::move(name)), held_(held) {}
  // The timeout is ignored and the answer comes at once; time passes only on the polling clock.
  Result<LockWait> wait(std::chrono::milliseconds) override {
    journal_.push_back("wait " + name_);
    // With held 2 the answers are held, held, acquired.
    return held_-- > 0 ? LockWait::held : LockWait::acquired;
  }
  void release() override { journal_.push_back("release " + name_); }

 private:
  std::vector<std::string>& journal_;
  std::string name_;
  int held_;
};

// Opening the folder's lock can come only after its identity is known, while the spelling's lock
// works for a missing folder too. In the journals S is the spelling's lock and F the folder's.
// When F times out, S must still be let go, or the failed run would go on blocking others.
TEST(LockInstallRootTest, TheSpellingIsLockedFirstThenTheFolderAndBothAreLetGoInReverse) {
  FolderIdentity folder;
  folder.volume_serial = 7;
  const std::string spelling_name = root_lock_name(kRoot);
  const std::string folder_name = root_lock_name(folder);
  struct Row {
    const char* name;
    std::optional<FolderIdentity> identity;
    // How many times the folder's lock answers held; the spelling's lock is free in each row.
    int folder_held;  // polls
    int limit_polls;
    std::optional<SetupErrorKind> error;
    std::vector<std::string> journal;
  };
  const Row rows[] = {
      {"an existing folder", folder, 0, 100, std::nullopt, {"wait S", "wait F", "release F", "release S"}},
      // No handle to be had (an uninstall's root that went away): the spelling alone.
      {"a missing folder", std::nullopt, 0, 100, std::nullopt, {"wait S", "release S"}},
      // Another spelling of the folder holds it: the wait and its limit are the run's.
      {"the folder held by another spelling, then let go",
       folder,
       2,
       100,
       std::nullopt,
       {"wait S", "wait F", "wait F", "wait F", "release F", "release S"}},
      {"the folder held past the limit",
       folder,
       50,
       2,
       SetupErrorKind::root_busy,
       {"wait S", "wait F", "wait F", "release S"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<std::string> journal;
    const OpenNamedLock open = [&](std::string_view name) -> Result<std::unique_ptr<NamedLock>> {
      const bool is_folder = name == folder_name;
      // A name that is neither of the two would otherwise pass as "S" in the journal.
      EXPECT_TRUE(is_folder || name == spelling_name) << name;
      return std::make_unique<NamedScriptedLock>(journal, is_folder ? "F" : "S", is_folder ? row.folder_held : 0);
    };
    std::vector<std::filesystem::path> identified;
    const IdentifyFolder identify = [&](const std::filesystem::path& path) {
      identified.push_back(path);
      return row.identity;
    };
    int told = 0;
    const RootLockWaiting waiting{[] { return false; }, [&] { ++told; }, row.limit_polls * kRootLockPoll,
                                  polling_clock()};
    {
      auto lock = lock_install_root(kRoot, {open, identify}, waiting);
      ASSERT_EQ(lock.has_value(), !row.error.has_value());
      if (row.error) {
        EXPECT_EQ(lock.error().kind(), *row.error);
      }
    }
    EXPECT_EQ(journal, row.journal);
    // The folder is identified once, by the path the caller gave.
    EXPECT_EQ(identified, std::vector<std::filesystem::path>{kRoot});
    EXPECT_EQ(told, row.folder_held > 0 ? 1 : 0);
  }
}

TEST(LockInstallRootTest, ALockThatCannotBeOpenedEndsTheRun) {
  const OpenNamedLock open = [](std::string_view) -> Result<std::unique_ptr<NamedLock>> {
    return fail(SetupErrorKind::file_system, "access denied");
  };
  // The callback for a held lock can stay empty because no wait is reached: opening already fails,
  // and that error comes back with its text.
  const RootLockWaiting waiting{[] { return false; }, {}, std::chrono::minutes(30)};
  auto lock = lock_install_root(kRoot, {open, [](const auto&) { return std::nullopt; }}, waiting);
  ASSERT_FALSE(lock);
  EXPECT_EQ(lock.error(), SetupError(SetupErrorKind::file_system, "access denied"));
}

TEST(LockInstallRootTest, AMovedLockIsReleasedOnce) {
  std::vector<std::string> journal;
  {
    RootLock first = test::journaled_root_lock(journal);
    // Locals are destroyed in reverse order, so second lets go first and then the emptied first is
    // destroyed. A second "release" would mean that the move left ownership behind.
    RootLock second(std::move(first));
  }
  EXPECT_EQ(journal, std::vector<std::string>{"release"});
}

}  // namespace
}  // namespace setup
