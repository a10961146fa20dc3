#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// What a folder is on disk, whatever path leads to it: the serial number of its volume and
// its file ID there. An 8.3 name, another case, a subst drive or a junction in a parent
// folder all reach the same pair.
struct FolderIdentity {
  std::uint64_t volume_serial = 0;
  std::array<std::uint8_t, 16> file_id{};

  friend bool operator==(const FolderIdentity&, const FolderIdentity&) = default;
};

// The identity of an existing folder, read without following a link at its end; nothing
// when the folder is missing or cannot be opened.
using IdentifyFolder = std::function<std::optional<FolderIdentity>(const std::filesystem::path& folder)>;

// How long one wait lasts before the stop request and the limit are asked again.
inline constexpr std::chrono::milliseconds kRootLockPoll{100};

// The lock of one spelling of a root: "Local\OrvaneKellSetup-root-" and the SHA-256 of the
// root's comparison form in hex. The session's namespace, and a name of fixed length without
// backslashes whatever the root; the same for spellings that compare equal (case, separators).
std::string root_lock_name(const std::filesystem::path& root);
// The lock of the folder itself: "Local\OrvaneKellSetup-folder-", the volume serial number
// (16 hex digits) and the file ID (32).
std::string root_lock_name(const FolderIdentity& folder);

// The locks of one root while they are held; let go when this ends, on every path, in the
// reverse order of taking.
class RootLock {
 public:
  RootLock() = default;
  explicit RootLock(std::unique_ptr<NamedLock> lock) { add(std::move(lock)); }
  RootLock(RootLock&& other) noexcept = default;
  RootLock& operator=(RootLock&&) = delete;
  ~RootLock();

  // One more lock, taken by this run.
  void add(std::unique_ptr<NamedLock> lock) { locks_.push_back(std::move(lock)); }

 private:
  std::vector<std::unique_ptr<NamedLock>> locks_;
};

// What the run's locks are made of: the session's named locks and the folders on disk.
struct RootLockSystem {
  OpenNamedLock open;
  IdentifyFolder identify;
};

// How a run waits while another holds its root.
struct RootLockWaiting {
  // Asked between waits; a yes ends the wait with cancelled.
  StopFn stop_requested;
  // Told once, as soon as the lock is found held (within one poll), so that the run can
  // say that it waits; may be empty.
  std::function<void()> on_waiting;
  // How long the run waits in all before it gives up with root_busy.
  std::chrono::milliseconds limit;
  std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
};

// Takes the locks of `root`: first its spelling's, then, when the folder exists, the
// folder's own, which every spelling of it meets. The folder lock is the one that keeps two
// runs apart; the spelling lock also holds where no folder can be opened yet (an uninstall
// whose root went missing while an install of the same root makes it again), and every run
// takes the two in that order, so no two runs wait for each other.
Result<RootLock> lock_install_root(const std::filesystem::path& root, const RootLockSystem& system,
                                   const RootLockWaiting& waiting);

// Takes the lock of a root through `take`, which calls its argument once when it finds the
// lock held. A run that waits says so in the root's setup log (appending needs no lock) and
// through `also`, and logs the failure that ends such a wait.
using TakeRootLock = std::function<Result<RootLock>(const std::function<void()>& on_waiting)>;
using AppendSetupLog = std::function<void(const std::filesystem::path& log_file, std::string_view text)>;
Result<RootLock> lock_root_logging_waits(const std::filesystem::path& root, const TakeRootLock& take,
                                         const AppendSetupLog& append, const std::function<void()>& also = {});

}  // namespace setup
