/*
 * Compares the installed version with the offered one and refuses only when the installed one is
 * strictly newer. The installed text is judged first, so without a readable one the offered text
 * is not parsed at all.
 */
#include "pipeline/downgrade_guard.h"

#include "pipeline/version.h"

namespace setup {

Result<void> check_downgrade(std::string_view offered, const std::optional<std::string>& installed) {
  if (!installed) return {};
  const auto installed_version = parse_version(*installed);
  if (!installed_version) return {};
  const auto offered_version = parse_version(offered);
  // The manifest check refuses unparsable versions before the guard runs.
  if (!offered_version) return fail(SetupErrorKind::manifest_invalid, "version");
  if (compare_versions(*installed_version, *offered_version) > 0) {
    return fail(SetupError::downgrade(*installed, std::string(offered)));
  }
  return {};
}

}  // namespace setup
