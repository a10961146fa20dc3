#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace setup {

// Every way a setup run can fail. The numbers are stable: the window stores them and the
// code texts appear in logs.
enum class SetupErrorKind : std::uint8_t {
  network = 0,
  manifest_invalid = 1,
  signature_invalid = 2,
  untrusted_key = 3,
  unsafe_url = 4,
  archive_too_large = 5,
  hash_mismatch = 6,
  size_mismatch = 7,
  archive_unsafe_path = 8,
  archive_invalid = 9,
  downgrade = 10,
  root_untrusted = 11,
  root_unavailable = 12,
  application_running = 13,
  file_system = 14,
  registry = 15,
  shortcut = 16,
  security = 17,
  cancelled = 18,
  // Another setup held the install root for longer than a run waits for it.
  root_busy = 19,
};

inline constexpr std::size_t kSetupErrorKindCount = 20;

// "error.setup.{kind}": the stable identifier written to logs and shown under messages.
std::string_view error_code_text(SetupErrorKind kind);
// Key of the message the window shows for the kind.
std::string_view error_ui_key_for(SetupErrorKind kind);
// Whether the window offers Try again.
bool is_retryable(SetupErrorKind kind);

// A kind plus the detail its kind carries: a text for the system-facing kinds, a field
// name for manifest_invalid, both version texts for downgrade, nothing otherwise.
class SetupError {
 public:
  explicit SetupError(SetupErrorKind kind) : kind_(kind) {}
  SetupError(SetupErrorKind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}

  static SetupError downgrade(std::string installed, std::string offered);

  SetupErrorKind kind() const { return kind_; }
  // The text detail, or for downgrade the installed version.
  const std::string& detail() const { return detail_; }
  // Only for downgrade: the offered version.
  const std::string& offered_version() const { return offered_; }

  // The form written to the setup log: "{code} ({detail})", "{code} ({installed} > {offered})"
  // or the code text alone, decided by the kind.
  std::string text() const;

  friend bool operator==(const SetupError&, const SetupError&) = default;

 private:
  SetupErrorKind kind_;
  std::string detail_;
  std::string offered_;
};

// A value or the error that stopped it. Nobody can drop one unread: the type is
// [[nodiscard]] (the standard library does not mark std::expected) and the build turns
// an ignored result into an error.
template <typename T>
class [[nodiscard]] Result : public std::expected<T, SetupError> {
 public:
  using std::expected<T, SetupError>::expected;
  // What the monadic operations of std::expected give back.
  Result(std::expected<T, SetupError> other) : std::expected<T, SetupError>(std::move(other)) {}
};

// Two results compare as std::expected does; its own operator would take the other
// Result for a value. A template, so that nothing converts to a Result to reach it.
template <typename T>
bool operator==(const Result<T>& a, const Result<T>& b) {
  return static_cast<const std::expected<T, SetupError>&>(a) == static_cast<const std::expected<T, SetupError>&>(b);
}
template <typename T>
bool operator==(const Result<T>& a, const std::unexpected<SetupError>& b) {
  return static_cast<const std::expected<T, SetupError>&>(a) == b;
}

// The one way an error is made: the error side of a Result, which a function returns as it
// is. A helper that makes an error of its kind returns what fail() gives, and a Result that
// failed is passed up with TRY.
inline std::unexpected<SetupError> fail(SetupErrorKind kind) { return std::unexpected(SetupError(kind)); }
inline std::unexpected<SetupError> fail(SetupErrorKind kind, std::string detail) {
  return std::unexpected(SetupError(kind, std::move(detail)));
}
// For an error built whole first: SetupError::downgrade, or the last of several tries.
inline std::unexpected<SetupError> fail(SetupError error) { return std::unexpected(std::move(error)); }

}  // namespace setup

// Passes an error up, or gives the value: `auto file = TRY(files.open_for_reading(path));`
// returns the error of the Result from the enclosing function, which returns a Result of
// any type. A GNU statement expression, which both of our compilers (GCC and clang) have.
#define TRY(...)                                                                                        \
  __extension__({                                                                                       \
    auto&& try_result_ = (__VA_ARGS__);                                                                 \
    if (!try_result_) return std::unexpected(std::forward<decltype(try_result_)>(try_result_).error()); \
    *std::forward<decltype(try_result_)>(try_result_);                                                  \
  })
