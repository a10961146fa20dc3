/*
 * Derives the lock names of an install root and takes its locks one after the other within a
 * single time limit. Each lock is opened by name, polled until it is free, and then moved into a
 * RootLock, whose destructor releases it. Stop requests and the limit are looked at between polls.
 * A wrapper adds log lines for runs that had to wait.
 */
#include "install/root_lock.h"

#include <span>

#include "common/custom_directories.h"
#include "common/install_layout.h"
#include "common/utf.h"
#include "crypto/sha256.h"

namespace setup {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

void append_hex(std::string& text, std::uint8_t byte) {
  // High digit first and always two digits, so 0x0A becomes "0a" and names keep a fixed length.
  text += kHexDigits[byte >> 4];
  text += kHexDigits[byte & 0x0F];
}

// Waits for one lock under the run's rules; the deadline is the whole run's, shared by its
// locks.
class LockWaiter {
 public:
  // The deadline is set once here, so a second lock gets only the time the first one left.
  explicit LockWaiter(const RootLockWaiting& waiting) : waiting_(waiting), deadline_(waiting.now() + waiting.limit) {}

  Result<void> take(NamedLock& lock) {
    while (true) {
      const LockWait waited = TRY(lock.wait(kRootLockPoll));
      // An abandoned lock counts as taken, just like an acquired one.
      if (waited != LockWait::held) return {};
      if (!told_) {
        told_ = true;
        if (waiting_.on_waiting) waiting_.on_waiting();
      }
      // Reached only after a poll found the lock held, so a free lock is taken even when a stop is
      // requested. The wait can overrun its limit by about a poll: with 250 ms and polls of 100
      // ms, it gives up at about 300 ms.
      if (waiting_.stop_requested()) return fail(SetupErrorKind::cancelled);
      if (waiting_.now() >= deadline_) return fail(SetupErrorKind::root_busy);
    }
  }

 private:
  const RootLockWaiting& waiting_;
  const std::chrono::steady_clock::time_point deadline_;
  bool told_ = false;
};

}  // namespace

std::string root_lock_name(const std::filesystem::path& root) {
  const std::string form = comparison_form(root);
  const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(form.data()), form.size());
  return "Local\\OrvaneKellSetup-root-" + to_hex(sha256(bytes));
}

std::string root_lock_name(const FolderIdentity& folder) {
  std::string name = "Local\\OrvaneKellSetup-folder-";
  // Most significant byte first: serial 0x1A2B becomes "0000000000001a2b".
  for (int shift = 56; shift >= 0; shift -= 8)
    append_hex(name, static_cast<std::uint8_t>(folder.volume_serial >> shift));
  for (const std::uint8_t byte : folder.file_id) append_hex(name, byte);
  return name;
}

Result<RootLock> lock_root_logging_waits(const std::filesystem::path& root, const TakeRootLock& take,
                                         const AppendSetupLog& append, const std::function<void()>& also) {
  const std::filesystem::path log_file = layout_for_root(root).log_file;
  bool waited = false;
  auto lock = take([&] {
    waited = true;
    append(log_file, "waiting for another setup on " + path_text(root));
    if (also) also();
  });
  // A failure without a wait is not logged here; the caller gets the error either way.
  if (!lock && waited) append(log_file, "failed " + lock.error().text());
  return lock;
}

RootLock::~RootLock() {
  // A moved-from RootLock has an empty list, so each lock is released once, by its last owner.
  for (auto lock = locks_.rbegin(); lock != locks_.rend(); ++lock) {
    if (*lock) (*lock)->release();
  }
}

Result<RootLock> lock_install_root(const std::filesystem::path& root, const RootLockSystem& system,
                                   const RootLockWaiting& waiting) {
  LockWaiter waiter(waiting);
  // A lock joins `held` once it is taken, so that a failure lets go of exactly what this
  // run holds.
  RootLock held;
  const auto take = [&](std::string_view name) -> Result<void> {
    auto lock = TRY(system.open(name));
    TRY(waiter.take(*lock));
    held.add(std::move(lock));
    return {};
  };
  TRY(take(root_lock_name(root)));
  // The folder is identified only once the spelling's lock is held. If its own lock then fails,
  // `held` releases the first on return.
  if (const std::optional<FolderIdentity> folder = system.identify(root)) TRY(take(root_lock_name(*folder)));
  return held;
}

}  // namespace setup
