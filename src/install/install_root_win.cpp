/*
 * Supplies the Windows lookups behind the portable root decisions: the SystemDrive variable, the
 * known folders and the attributes of the registered location. The overloads here share their
 * names with the portable functions and differ in parameters; each gathers its inputs and passes
 * them on, so the order of preference is not repeated here.
 */
#include "install/install_root_win.h"

#include <memory>

#include "common/environment_win.h"
#include "common/scoped_resource_win.h"
#include "common/win_text_win.h"
#include "install/root_security_win.h"

namespace setup {

Result<std::filesystem::path> known_folder_path(const KNOWNFOLDERID& folder_id) {
  PWSTR raw_path = nullptr;
  const HRESULT result = ::SHGetKnownFolderPath(folder_id, 0, nullptr, &raw_path);
  // The buffer is the caller's to free whether the call succeeded or not.
  const CoTaskMemory<wchar_t> path_text(raw_path);
  if (FAILED(result)) return fail(SetupErrorKind::file_system, system_error_text(static_cast<DWORD>(result)));
  return std::filesystem::path(path_text.get());
}

std::vector<std::filesystem::path> default_root_candidates() {
  const std::optional<std::string> system_drive = environment_variable("SystemDrive");
  auto local_app_data = known_folder_path(FOLDERID_LocalAppData);
  // The error of a failed folder lookup is dropped here and becomes an absent value, which leaves
  // the system-drive candidate usable. The two arguments select the portable overload.
  return default_root_candidates(system_drive, local_app_data ? std::optional(*local_app_data) : std::nullopt);
}

std::optional<std::filesystem::path> registered_directory(const RegisteredLocationFn& registered_location) {
  std::optional<std::filesystem::path> location = registered_location();
  if (!location) return std::nullopt;
  // A stale location of a removed installation must not be recreated; the defaults
  // apply instead.
  const DWORD attributes = ::GetFileAttributesW(location->c_str());
  // The invalid value needs its own test: it has all bits set, so the directory bit alone would
  // make a missing path look like a folder.
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return std::nullopt;
  return location;
}

Result<std::filesystem::path> resolve_install_root(const std::optional<std::filesystem::path>& explicit_root,
                                                   const RegisteredLocationFn& registered_location) {
  // The four arguments select the portable overload, so this is no recursion. Each candidate goes
  // through secure_install_root before it is accepted.
  return resolve_install_root(
      explicit_root, [&] { return registered_directory(registered_location); },
      [] { return default_root_candidates(); }, secure_install_root);
}

std::filesystem::path proposed_install_root(const std::optional<CustomDirectoryPair>& custom_directories,
                                            const RegisteredLocationFn& registered_location) {
  // No check is passed, so showing a root secures nothing, though a registered location still has
  // its attributes read.
  return proposed_install_root(
      custom_directories, [&] { return registered_directory(registered_location); },
      [] { return default_root_candidates(); });
}

}  // namespace setup
