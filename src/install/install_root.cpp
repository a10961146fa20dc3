/*
 * Decides which folder an install goes to, and which one is shown beforehand. Both decisions
 * prefer what the user gave, then the registered location, then the default candidates. The
 * lookups and the check arrive as functions, so the order of preference is kept here without any
 * system call. Resolving runs the check on a root before returning it; proposing takes the first
 * answer unchecked, so the two can differ.
 */
#include "install/install_root.h"

#include "common/ascii.h"
#include "common/install_layout.h"
#include "common/product.h"
#include "common/utf.h"

namespace setup {
std::optional<std::filesystem::path> system_drive_root(const std::optional<std::string>& system_drive) {
  if (!system_drive) return std::nullopt;
  // Both characters must be ASCII, so a byte count of two is a character count of two,
  // and U+FFFD standing in for invalid UTF-16 fails the test like any other character.
  const std::string& text = *system_drive;
  // "C:" passes; "C", "C:\" and an empty value do not.
  if (text.size() != 2 || !is_ascii_letter(text[0]) || text[1] != ':') return std::nullopt;
  // The backslash makes the path absolute: "C:" joined with a name alone would be relative to the
  // current folder of that drive.
  return path_from_text(text + "\\") / path_from_text(kProductFolderName);
}

std::vector<std::filesystem::path> default_root_candidates(const std::optional<std::string>& system_drive,
                                                           const std::optional<std::filesystem::path>& local_app_data) {
  std::vector<std::filesystem::path> candidates;
  // Order matters: the resolver tries the candidates from the front, and the proposal shows the
  // first.
  if (auto root = system_drive_root(system_drive)) candidates.push_back(std::move(*root));
  if (local_app_data) candidates.push_back(*local_app_data / path_from_text(kProductFolderName));
  return candidates;
}

Result<std::filesystem::path> resolve_install_root(const std::optional<std::filesystem::path>& explicit_root,
                                                   const RegisteredLocationFn& registered_location,
                                                   const RootCandidatesFn& default_candidates,
                                                   const RootCheckFn& check_root) {
  const auto checked = [&](const std::filesystem::path& root) -> Result<std::filesystem::path> {
    TRY(check_root(root));
    return root;
  };

  // The registered location is not even looked up when a root was given, and a failed check
  // returns its error instead of moving on to the defaults.
  if (explicit_root) return checked(*explicit_root);
  if (auto registered = registered_location()) return checked(*registered);

  // A folder that someone else owns where ours belongs points to tampering: report it
  // rather than quietly install somewhere else.
  SetupError last_error(SetupErrorKind::root_unavailable);
  for (const std::filesystem::path& candidate : default_candidates()) {
    auto secured = check_root(candidate);
    if (secured) return candidate;
    if (secured.error().kind() == SetupErrorKind::root_untrusted) return std::unexpected(secured.error());
    // Kept in case no later candidate passes: if the first fails and then the second, the second's
    // error is returned. With no candidates at all, the initial root_unavailable stands.
    last_error = secured.error();
  }
  return fail(last_error);
}

std::filesystem::path proposed_install_root(const std::optional<CustomDirectoryPair>& custom_directories,
                                            const RegisteredLocationFn& registered_location,
                                            const RootCandidatesFn& default_candidates) {
  if (custom_directories) return custom_directories->install_dir;
  if (auto registered = registered_location()) return *registered;
  const std::vector<std::filesystem::path> candidates = default_candidates();
  if (!candidates.empty()) return candidates.front();
  // Reached only when neither source gave a candidate; the result is then a bare relative folder
  // name.
  return path_from_text(kProductFolderName);
}

std::optional<std::string> user_data_argument(const std::optional<CustomDirectoryPair>& custom_directories) {
  if (!custom_directories) return std::nullopt;
  // No quotes are added around the folder, even when it contains spaces.
  return "--user-data-dir=" + path_text(custom_directories->user_data_dir);
}

}  // namespace setup
