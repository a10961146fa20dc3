/*
 * Holds the error kinds to a table of numbers, code texts, message keys and retry flags, then
 * checks how a SetupError turns itself into text. The table loop calls free functions on the kind
 * alone. The later tests build error objects, through the constructor with an optional detail or
 * through the downgrade factory, which takes two versions.
 */
#include "common/setup_error.h"

#include <gtest/gtest.h>

namespace setup {
namespace {

struct KindRow {
  SetupErrorKind kind;
  int number;
  const char* code;
  const char* ui_key;
  bool retryable;
};

// Rows run in numeric order from 0 to 19, and the number is written out so that moving an
// enumerator fails here even when its texts still match. Several kinds share one message key: 1 to
// 4 all give error.untrusted but keep separate codes. A new kind needs its own row, since the loop
// checks only what is listed.
constexpr KindRow kKindTable[] = {
    {SetupErrorKind::network, 0, "error.setup.network", "error.network", true},
    {SetupErrorKind::manifest_invalid, 1, "error.setup.manifest_invalid", "error.untrusted", true},
    {SetupErrorKind::signature_invalid, 2, "error.setup.signature_invalid", "error.untrusted", true},
    {SetupErrorKind::untrusted_key, 3, "error.setup.untrusted_key", "error.untrusted", true},
    {SetupErrorKind::unsafe_url, 4, "error.setup.unsafe_url", "error.untrusted", true},
    {SetupErrorKind::archive_too_large, 5, "error.setup.archive_too_large", "error.corrupt", true},
    {SetupErrorKind::hash_mismatch, 6, "error.setup.hash_mismatch", "error.corrupt", true},
    {SetupErrorKind::size_mismatch, 7, "error.setup.size_mismatch", "error.corrupt", true},
    {SetupErrorKind::archive_unsafe_path, 8, "error.setup.archive_unsafe_path", "error.corrupt", true},
    {SetupErrorKind::archive_invalid, 9, "error.setup.archive_invalid", "error.corrupt", true},
    {SetupErrorKind::downgrade, 10, "error.setup.downgrade", "error.downgrade", false},
    {SetupErrorKind::root_untrusted, 11, "error.setup.root_untrusted", "error.rootUntrusted", false},
    {SetupErrorKind::root_unavailable, 12, "error.setup.root_unavailable", "error.rootUnavailable", true},
    {SetupErrorKind::application_running, 13, "error.setup.application_running", "error.running", true},
    {SetupErrorKind::file_system, 14, "error.setup.file_system", "error.system", true},
    {SetupErrorKind::registry, 15, "error.setup.registry", "error.system", true},
    {SetupErrorKind::shortcut, 16, "error.setup.shortcut", "error.system", true},
    {SetupErrorKind::security, 17, "error.setup.security", "error.system", true},
    {SetupErrorKind::cancelled, 18, "error.setup.cancelled", "error.cancelled", false},
    {SetupErrorKind::root_busy, 19, "error.setup.root_busy", "error.busy", true},
};

TEST(SetupErrorKindTest, NumbersCodeTextsMessageKeysAndRetryRule) {
  for (const KindRow& row : kKindTable) {
    // Names the row in a failure, as all rows share the same four expectations.
    SCOPED_TRACE(row.code);
    EXPECT_EQ(static_cast<int>(row.kind), row.number);
    EXPECT_EQ(error_code_text(row.kind), row.code);
    EXPECT_EQ(error_ui_key_for(row.kind), row.ui_key);
    EXPECT_EQ(is_retryable(row.kind), row.retryable);
  }
}

TEST(SetupErrorTest, TextFormFollowsTheKind) {
  struct Row {
    SetupError error;
    const char* text;
  };
  // The kind picks one of three shapes: the code alone, the code with its detail in parentheses,
  // or for a downgrade both versions joined by " > ", the first argument on the left.
  const Row rows[] = {
      {SetupError(SetupErrorKind::network, "http 503"), "error.setup.network (http 503)"},
      {SetupError(SetupErrorKind::manifest_invalid, "schema_version"), "error.setup.manifest_invalid (schema_version)"},
      {SetupError(SetupErrorKind::registry, "set 5"), "error.setup.registry (set 5)"},
      {SetupError(SetupErrorKind::file_system, "permission denied"), "error.setup.file_system (permission denied)"},
      {SetupError::downgrade("2.1.0", "2.0.9"), "error.setup.downgrade (2.1.0 > 2.0.9)"},
      {SetupError(SetupErrorKind::signature_invalid), "error.setup.signature_invalid"},
      {SetupError(SetupErrorKind::root_untrusted), "error.setup.root_untrusted"},
      {SetupError(SetupErrorKind::application_running), "error.setup.application_running"},
      // A kind without detail prints its code alone even if a detail slipped in.
      {SetupError(SetupErrorKind::unsafe_url, "ignored"), "error.setup.unsafe_url"},
  };
  for (const Row& row : rows) EXPECT_EQ(row.error.text(), row.text);
}

TEST(SetupErrorTest, DowngradeKeepsBothVersionsAsRead) {
  // By semantic versioning rc.10 comes after rc.9, so this pair is no real downgrade: the factory
  // is expected to store both strings without comparing them. The first argument lands in
  // detail(), the second in offered_version().
  const SetupError error = SetupError::downgrade("2.1.0-rc.9", "2.1.0-rc.10");
  EXPECT_EQ(error.kind(), SetupErrorKind::downgrade);
  EXPECT_EQ(error.detail(), "2.1.0-rc.9");
  EXPECT_EQ(error.offered_version(), "2.1.0-rc.10");
}

}  // namespace
}  // namespace setup
