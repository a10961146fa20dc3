// The install root's lock on a real session mutex: held by another thread, let go, and left
// behind by a thread that ended while holding it, as a killed run's is.
#include "install/root_lock_win.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <future>
#include <thread>

#include "common/build_settings.h"
#include "common/utf.h"

namespace setup {
namespace {

// A root of its own per test, so that no other run's lock is met.
std::filesystem::path test_root(const char* name) {
  // The process id keeps test runs side by side apart. The folder is not created here, so tests
  // that use only this path meet on the spelling's lock.
  return path_from_text(std::string("C:\\root-lock-test-") + name + "-" + std::to_string(::GetCurrentProcessId()));
}

// The holder needs a thread of its own: a Windows mutex belongs to a thread, and its owner could
// take it again without waiting.
TEST(RootLockWinTest, AHeldLockIsWaitedForUntilStoppedOrLetGo) {
  const std::filesystem::path root = test_root("held");
  std::promise<void> taken, let_go;
  std::thread holder([&] {
    auto lock = lock_install_root(root, [] { return false; }, {});
    ASSERT_TRUE(lock);
    taken.set_value();
    // Keeps the lock alive until the main thread's helper signals; it is let go as this thread's
    // function returns.
    let_go.get_future().wait();
  });
  // Without this the main thread might get the lock before the holder does.
  taken.get_future().wait();

  std::atomic<int> asks = 0;
  auto stopped = lock_install_root(root, [&] { return ++asks == 3; }, {});
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().kind(), SetupErrorKind::cancelled);

  // Lets the helper's loop end even if the call below returns before five asks, so that the joins
  // do not hang.
  std::atomic<bool> waiting = true;
  std::thread releaser([&] {
    while (waiting && asks < 5) ::Sleep(10);
    let_go.set_value();
  });
  // The count stands at 3 after the stopped call, still below 5, so the helper cannot let go early
  // before this reset.
  asks = 0;
  auto acquired = lock_install_root(root,
                                    [&] {
                                      ++asks;
                                      return false;
                                    },
                                    {});
  waiting = false;
  EXPECT_TRUE(acquired);
  // The lock is let go only once five asks are counted, so an earlier success would mean it was
  // not really held.
  EXPECT_GE(asks, 5);
  releaser.join();
  holder.join();
}

TEST(RootLockWinTest, ALockWhoseHolderEndedWithoutLettingGoIsAcquired) {
  const std::filesystem::path root = test_root("abandoned");
  // The lock object lives on: the holder's thread ends before its lock is let go.
  std::unique_ptr<NamedLock> kept;
  std::thread holder([&] {
    // The bare mutex is opened by name instead of through lock_install_root, whose lock would let
    // go by itself at the end of its scope.
    auto lock = open_session_mutex(root_lock_name(root));
    ASSERT_TRUE(lock);
    ASSERT_EQ((*lock)->wait(std::chrono::milliseconds(0)), LockWait::acquired);
    // Keeps a handle open after the thread ends. If the last handle closed, Windows would drop the
    // mutex and the next run would meet a new, free one instead of an abandoned one.
    kept = std::move(*lock);
  });
  holder.join();
  // The stop check says yes at once, so the call succeeds only if its first wait takes the lock.
  auto lock = lock_install_root(root, [] { return true; }, {});
  EXPECT_TRUE(lock);
}

TEST(RootLockWinTest, EachSpellingOfARootMeetsTheSameLock) {
  const std::filesystem::path root = test_root("spelling");
  auto first = lock_install_root(root, [] { return false; }, {});
  ASSERT_TRUE(first);
  std::thread other([&] {
    std::string text = path_text(root) + "\\";
    // The cast to unsigned char is needed because toupper is undefined for negative values.
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    auto second = lock_install_root(path_from_text(text), [] { return true; }, {});
    ASSERT_FALSE(second);
    // Being cancelled shows that the other spelling found the lock held; a free lock would have
    // been taken.
    EXPECT_EQ(second.error().kind(), SetupErrorKind::cancelled);
  });
  other.join();
}

// A folder of its own on disk, with its 8.3 name as Windows (or Wine) made it.
struct TestFolder {
  std::filesystem::path long_path;
  std::filesystem::path short_path;
};

TestFolder make_test_folder(const char* name) {
  const std::filesystem::path folder = test_root(name);
  ::CreateDirectoryW(folder.c_str(), nullptr);
  wchar_t short_path[MAX_PATH]{};
  const DWORD length = ::GetShortPathNameW(folder.c_str(), short_path, MAX_PATH);
  // The call returns 0 on failure and the needed size when the buffer is too small. In both cases
  // the long path stands in, so equal paths tell a test that it has no 8.3 name to work with.
  return {folder, length > 0 && length < MAX_PATH ? std::filesystem::path(short_path) : folder};
}

TEST(RootLockWinTest, AFolderHasOneIdentityWhateverPathLeadsToIt) {
  // The name is longer than eight characters, so its 8.3 form has to differ.
  const TestFolder folder = make_test_folder("identity-long-folder-name");
  const TestFolder other = make_test_folder("identity-other");
  ASSERT_NE(folder.short_path, folder.long_path) << "no 8.3 name was made for " << path_text(folder.long_path);
  std::string upper = path_text(folder.long_path);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

  const std::optional<FolderIdentity> identity = identify_folder(folder.long_path);
  ASSERT_TRUE(identity);
  for (const std::filesystem::path& spelling :
       {folder.short_path, path_from_text(upper), path_from_text(path_text(folder.long_path) + "\\"),
        path_from_text(path_text(folder.long_path) + "\\.")}) {
    EXPECT_EQ(identify_folder(spelling), identity) << path_text(spelling);
  }
  EXPECT_NE(identify_folder(other.long_path), identity);
  // No identity for a missing folder: such a root is locked by its spelling alone.
  EXPECT_EQ(identify_folder(folder.long_path / "missing"), std::nullopt);
  ::RemoveDirectoryW(folder.long_path.c_str());
  ::RemoveDirectoryW(other.long_path.c_str());
}

TEST(RootLockWinTest, TheLongAndTheShortNameOfAFolderMeetTheSameLock) {
  const TestFolder folder = make_test_folder("spellings-of-one-folder");
  ASSERT_NE(folder.short_path, folder.long_path);
  auto first = lock_install_root(folder.long_path, [] { return false; }, {});
  ASSERT_TRUE(first);
  std::thread other([&] {
    int told = 0;
    // The two spellings have different lock names, so this run gets past the first lock and is
    // held up at the folder's.
    auto second = lock_install_root(
        folder.short_path, [] { return true; }, [&] { ++told; });
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().kind(), SetupErrorKind::cancelled);
    EXPECT_EQ(told, 1);
  });
  other.join();
  ::RemoveDirectoryW(folder.long_path.c_str());
}

TEST(RootLockWinTest, ARunGivesUpAfterTheLimit) {
  const std::filesystem::path root = test_root("limit");
  auto first = lock_install_root(root, [] { return false; }, {});
  ASSERT_TRUE(first);
  // Shortened only after the first lock is taken; the setting applies to later calls, including
  // those on other threads.
  shorten_root_lock_wait_limit(std::chrono::milliseconds(300));
  std::thread other([&] {
    const ULONGLONG started = ::GetTickCount64();
    auto second = lock_install_root(root, [] { return false; }, {});
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().kind(), SetupErrorKind::root_busy);
    // Slightly less than the 300 ms limit, because the tick count moves in steps of some 10 to 16
    // ms.
    EXPECT_GE(::GetTickCount64() - started, 250u);
  });
  other.join();
  // Zero brings back the built-in limit, so that tests run later in this process do not give up
  // early.
  shorten_root_lock_wait_limit(std::chrono::milliseconds(0));
  EXPECT_EQ(root_lock_wait_limit(), std::chrono::seconds(build_settings::root_lock_wait_seconds));
}

}  // namespace
}  // namespace setup
