#pragma once

#include <exception>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

namespace setup {

// A value behind its own mutex. Access goes through a callable that runs while the lock is
// held. If the callable throws, the value may be half-written, so the guard is broken for
// good: later accesses do not run and report that nothing happened, and the exception
// goes on to its handler.
template <typename T>
class Guarded {
 public:
  explicit Guarded(T value = T{}) : value_(std::move(value)) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  // Runs `fn(value)` under the lock. Returns false (or nullopt for a callable with a
  // result) when the guard is broken and `fn` did not run.
  template <typename F>
  auto with(F&& fn) {
    using R = std::invoke_result_t<F, T&>;
    std::lock_guard lock(mutex_);
    if constexpr (std::is_void_v<R>) {
      if (broken_) return false;
      call(std::forward<F>(fn));
      return true;
    } else {
      if (broken_) return std::optional<R>();
      return std::optional<R>(call(std::forward<F>(fn)));
    }
  }

  bool broken() const {
    std::lock_guard lock(mutex_);
    return broken_;
  }

 private:
  template <typename F>
  decltype(auto) call(F&& fn) {
    try {
      return std::forward<F>(fn)(value_);
    } catch (...) {
      broken_ = true;
      throw;
    }
  }

  mutable std::mutex mutex_;
  bool broken_ = false;
  T value_;
};

}  // namespace setup
