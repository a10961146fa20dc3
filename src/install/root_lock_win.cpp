#include "install/root_lock_win.h"

#include <windows.h>

#include "common/file_error.h"
#include "common/scoped_handle_win.h"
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

Result<RootLock> lock_install_root(const std::filesystem::path& root, const StopFn& stop_requested) {
  return lock_install_root(root, open_session_mutex, stop_requested);
}

}  // namespace setup
