#include "install/root_lock_win.h"

#include <windows.h>

#include <atomic>
#include <cstring>

#include "common/build_settings.h"
#include "common/file_error.h"
#include "common/file_system_win.h"
#include "common/scoped_resource_win.h"
#include "common/win_text_win.h"

namespace setup {
namespace {

// Windows lets go of a mutex when the thread holding it ends, with its process or alone,
// and hands it to the next waiter as abandoned: a killed run never blocks the next one.
class SessionMutex final : public NamedLock {
 public:
  explicit SessionMutex(ScopedHandle mutex) : mutex_(std::move(mutex)) {}

  Result<LockWait> wait(std::chrono::milliseconds limit) override {
    switch (::WaitForSingleObject(mutex_.get(), static_cast<DWORD>(limit.count()))) {
      case WAIT_OBJECT_0:
        return LockWait::acquired;
      case WAIT_ABANDONED:
        return LockWait::abandoned;
      case WAIT_TIMEOUT:
        return LockWait::held;
      default:
        return fail(SetupErrorKind::file_system, file_error_text(::GetLastError()));
    }
  }

  void release() override { ::ReleaseMutex(mutex_.get()); }

 private:
  ScopedHandle mutex_;
};

}  // namespace

Result<std::unique_ptr<NamedLock>> open_session_mutex(std::string_view name) {
  // Nobody owns it on creation: every run, the first included, takes it by waiting.
  ScopedHandle mutex(::CreateMutexW(nullptr, FALSE, to_wide(name).c_str()));
  if (!mutex.valid()) return fail(SetupErrorKind::file_system, file_error_text(::GetLastError()));
  return std::make_unique<SessionMutex>(std::move(mutex));
}

std::optional<FolderIdentity> identify_folder(const std::filesystem::path& folder) {
  // No access asked for but the attributes, so that a folder someone else has open opens
  // too; a link at the end is opened as itself, which the root check refuses as a root.
  ScopedHandle handle(::CreateFileW(extended_path(folder).c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!handle.valid()) return std::nullopt;
  FolderIdentity identity;
  // The 128-bit ID of every file system since Windows 8 (ReFS needs all of it); the 64-bit
  // index where the file system does not answer for it. One system always answers the same
  // way, so every run there names a folder alike.
  FILE_ID_INFO id{};
  if (::GetFileInformationByHandleEx(handle.get(), FileIdInfo, &id, sizeof id)) {
    identity.volume_serial = id.VolumeSerialNumber;
    static_assert(sizeof id.FileId.Identifier == sizeof identity.file_id);
    std::memcpy(identity.file_id.data(), id.FileId.Identifier, identity.file_id.size());
    return identity;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(handle.get(), &info)) return std::nullopt;
  identity.volume_serial = info.dwVolumeSerialNumber;
  const std::uint64_t index = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  std::memcpy(identity.file_id.data(), &index, sizeof index);
  return identity;
}

namespace {

std::atomic<std::chrono::milliseconds::rep> g_shortened_wait_ms{0};

}  // namespace

std::chrono::milliseconds root_lock_wait_limit() {
  if (const auto shortened = g_shortened_wait_ms.load(); shortened > 0) return std::chrono::milliseconds(shortened);
  return std::chrono::seconds(build_settings::root_lock_wait_seconds);
}

void shorten_root_lock_wait_limit(std::chrono::milliseconds limit) { g_shortened_wait_ms = limit.count(); }

Result<RootLock> lock_install_root(const std::filesystem::path& root, const StopFn& stop_requested,
                                   const std::function<void()>& on_waiting) {
  return lock_install_root(root, RootLockSystem{open_session_mutex, identify_folder},
                           RootLockWaiting{stop_requested, on_waiting, root_lock_wait_limit()});
}

}  // namespace setup
