#include "install/root_lock.h"

#include <span>

#include "common/custom_directories.h"
#include "crypto/sha256.h"

namespace setup {

std::string root_lock_name(const std::filesystem::path& root) {
  const std::string form = comparison_form(root);
  const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(form.data()), form.size());
  return "Local\\OrvaneKellSetup-root-" + to_hex(sha256(bytes));
}

RootLock::~RootLock() {
  if (lock_) lock_->release();
}

Result<RootLock> lock_install_root(const std::filesystem::path& root, const OpenNamedLock& open,
                                   const StopFn& stop_requested) {
  auto lock = TRY(open(root_lock_name(root)));
  while (true) {
    auto waited = TRY(lock->wait(kRootLockPoll));
    if (waited != LockWait::held) return RootLock(std::move(lock));
    if (stop_requested()) return fail(SetupErrorKind::cancelled);
  }
}

}  // namespace setup
