#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "common/setup_error.h"
#include "common/setup_types.h"

// One run per install root at a time. Two setups working on one root append to one partial
// file and clean up each other's staging folder as a leftover; so the install transaction and
// the uninstall's removal hold a lock named after the root. It is a kernel object of the
// user's session that goes with its holder's process: a run that was killed leaves nothing
// that blocks the next.
namespace setup {

// How one bounded wait for a named lock ended.
enum class LockWait : std::uint8_t {
  acquired,
  // Its holder's process ended while holding it: the lock is this run's now, and what the
  // holder left half done is what an interrupted run leaves, which every run copes with.
  abandoned,
  held,
};

// A lock shared by every process of the session under one name; the product's is a mutex,
// which belongs to the thread that waited for it.
class NamedLock {
 public:
  virtual ~NamedLock() = default;
  // Waits at most `limit` for the lock.
  virtual Result<LockWait> wait(std::chrono::milliseconds limit) = 0;
  // Lets go of the lock that wait() took, on the thread that took it.
  virtual void release() = 0;
};

// Opens the lock of that name, creating it when no process has it open.
using OpenNamedLock = std::function<Result<std::unique_ptr<NamedLock>>(std::string_view name)>;

// How long one wait lasts before the stop request is asked again.
inline constexpr std::chrono::milliseconds kRootLockPoll{100};

// "Local\OrvaneKellSetup-root-" and the SHA-256 of the root's comparison form in hex: the
// session's namespace, and a name of fixed length without backslashes whatever the root,
// the same for every spelling of one folder that compares equal.
std::string root_lock_name(const std::filesystem::path& root);

// The lock of one root while it is held; let go when this ends, on every path.
class RootLock {
 public:
  explicit RootLock(std::unique_ptr<NamedLock> lock) : lock_(std::move(lock)) {}
  RootLock(RootLock&& other) noexcept = default;
  RootLock& operator=(RootLock&&) = delete;
  ~RootLock();

 private:
  std::unique_ptr<NamedLock> lock_;
};

// Takes the lock of `root`, waiting for as long as another run holds it; the stop request is
// asked between waits and ends the wait with cancelled. A silent run, which cannot be
// stopped, waits without a limit.
Result<RootLock> lock_install_root(const std::filesystem::path& root, const OpenNamedLock& open,
                                   const StopFn& stop_requested);

}  // namespace setup
