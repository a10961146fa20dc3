/*
 * Turns a failure kind into the texts and choices the rest of the program needs, all read from one
 * compile-time table. The free functions and SetupError::text() reach that table through info(),
 * so a kind's code, message key, retry choice and detail form sit together in one row. Rows are
 * found by position, so their order has to follow the enum's numbers.
 */
#include "common/setup_error.h"

#include <array>

namespace setup {
namespace {

enum class DetailForm : std::uint8_t { none, text, versions };

struct KindInfo {
  std::string_view code;
  // Several kinds share a key: a bad signature and an unsafe URL both show "error.untrusted". Only
  // the code tells them apart.
  std::string_view ui_key;
  bool retryable;
  DetailForm detail;
};

// Indexed by the kind's number.
constexpr std::array<KindInfo, kSetupErrorKindCount> kKinds = {{
    {"error.setup.network", "error.network", true, DetailForm::text},
    {"error.setup.manifest_invalid", "error.untrusted", true, DetailForm::text},
    {"error.setup.signature_invalid", "error.untrusted", true, DetailForm::none},
    {"error.setup.untrusted_key", "error.untrusted", true, DetailForm::none},
    {"error.setup.unsafe_url", "error.untrusted", true, DetailForm::none},
    {"error.setup.archive_too_large", "error.corrupt", true, DetailForm::none},
    {"error.setup.hash_mismatch", "error.corrupt", true, DetailForm::none},
    {"error.setup.size_mismatch", "error.corrupt", true, DetailForm::none},
    {"error.setup.archive_unsafe_path", "error.corrupt", true, DetailForm::none},
    {"error.setup.archive_invalid", "error.corrupt", true, DetailForm::text},
    {"error.setup.downgrade", "error.downgrade", false, DetailForm::versions},
    {"error.setup.root_untrusted", "error.rootUntrusted", false, DetailForm::none},
    {"error.setup.root_unavailable", "error.rootUnavailable", true, DetailForm::none},
    {"error.setup.application_running", "error.running", true, DetailForm::none},
    {"error.setup.file_system", "error.system", true, DetailForm::text},
    {"error.setup.registry", "error.system", true, DetailForm::text},
    {"error.setup.shortcut", "error.system", true, DetailForm::text},
    {"error.setup.security", "error.system", true, DetailForm::text},
    {"error.setup.cancelled", "error.cancelled", false, DetailForm::none},
    {"error.setup.root_busy", "error.busy", true, DetailForm::none},
}};

// The index is not checked, so the kind must be one of the enumerators. A new kind needs its row
// and a higher count; with the count raised but no row added, the last row would be
// value-initialized to empty texts.
const KindInfo& info(SetupErrorKind kind) { return kKinds[static_cast<std::size_t>(kind)]; }

}  // namespace

std::string_view error_code_text(SetupErrorKind kind) { return info(kind).code; }

std::string_view error_ui_key_for(SetupErrorKind kind) { return info(kind).ui_key; }

bool is_retryable(SetupErrorKind kind) { return info(kind).retryable; }

SetupError SetupError::downgrade(std::string installed, std::string offered) {
  SetupError error(SetupErrorKind::downgrade, std::move(installed));
  // The constructors leave offered_ empty; this is the one place that fills it.
  error.offered_ = std::move(offered);
  return error;
}

std::string SetupError::text() const {
  std::string text(error_code_text(kind_));
  // The kind decides, not whether a detail is present: a detail given to a kind with form none is
  // left out, and an empty one under form text still adds " ()".
  switch (info(kind_).detail) {
    case DetailForm::none:
      break;
    case DetailForm::text:
      text += " (" + detail_ + ")";
      break;
    case DetailForm::versions:
      text += " (" + detail_ + " > " + offered_ + ")";
      break;
  }
  return text;
}

}  // namespace setup
