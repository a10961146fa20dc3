// The install root's lock on a real session mutex: held by another thread, let go, and left
// behind by a thread that ended while holding it, as a killed run's is.
#include "install/root_lock_win.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <future>
#include <thread>

#include "common/utf.h"

namespace setup {
namespace {

// A root of its own per test, so that no other run's lock is met.
std::filesystem::path test_root(const char* name) {
  return path_from_text(std::string("C:\\root-lock-test-") + name + "-" + std::to_string(::GetCurrentProcessId()));
}

TEST(RootLockWinTest, AHeldLockIsWaitedForUntilStoppedOrLetGo) {
  const std::filesystem::path root = test_root("held");
  std::promise<void> taken, let_go;
  std::thread holder([&] {
    auto lock = lock_install_root(root, [] { return false; });
    ASSERT_TRUE(lock);
    taken.set_value();
    let_go.get_future().wait();
  });
  taken.get_future().wait();

  std::atomic<int> asks = 0;
  auto stopped = lock_install_root(root, [&] { return ++asks == 3; });
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().kind(), SetupErrorKind::cancelled);

  std::atomic<bool> waiting = true;
  std::thread releaser([&] {
    while (waiting && asks < 5) ::Sleep(10);
    let_go.set_value();
  });
  asks = 0;
  auto acquired = lock_install_root(root, [&] {
    ++asks;
    return false;
  });
  waiting = false;
  EXPECT_TRUE(acquired);
  EXPECT_GE(asks, 5);
  releaser.join();
  holder.join();
}

TEST(RootLockWinTest, ALockWhoseHolderEndedWithoutLettingGoIsAcquired) {
  const std::filesystem::path root = test_root("abandoned");
  // The lock object lives on: the holder's thread ends before its lock is let go.
  std::unique_ptr<NamedLock> kept;
  std::thread holder([&] {
    auto lock = open_session_mutex(root_lock_name(root));
    ASSERT_TRUE(lock);
    ASSERT_EQ((*lock)->wait(std::chrono::milliseconds(0)), LockWait::acquired);
    kept = std::move(*lock);
  });
  holder.join();
  auto lock = lock_install_root(root, [] { return true; });
  EXPECT_TRUE(lock);
}

TEST(RootLockWinTest, EachSpellingOfARootMeetsTheSameLock) {
  const std::filesystem::path root = test_root("spelling");
  auto first = lock_install_root(root, [] { return false; });
  ASSERT_TRUE(first);
  std::thread other([&] {
    std::string text = path_text(root) + "\\";
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    auto second = lock_install_root(path_from_text(text), [] { return true; });
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().kind(), SetupErrorKind::cancelled);
  });
  other.join();
}

}  // namespace
}  // namespace setup
