/*
 * Writes, reads back and deletes the setup's own uninstall entry, whose key is kUninstallKeyPath
 * throughout. Writing includes a size measured on disk: folder_size_bytes takes folders off a
 * stack, and list_folder sums one folder's entries while pushing its subfolders onto the same
 * stack. The readers report a missing key or value as nothing.
 */
#include "registry/uninstall_entry_win.h"

#include <windows.h>

#include <system_error>
#include <vector>

#include "common/build_settings.h"
#include "common/file_system_win.h"
#include "common/product.h"
#include "common/scoped_resource_win.h"
#include "common/utf.h"
#include "registry/registry_win.h"
#include "registry/uninstall_entry.h"

namespace setup {
namespace {

// Adds the listed sizes of one folder's entries and queues the folders to enter.
std::uint64_t list_folder(const std::filesystem::path& folder, std::vector<std::filesystem::path>& pending) {
  const std::wstring pattern = extended_path(folder / L"*");
  WIN32_FIND_DATAW entry{};
  ScopedFind find(::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &entry, FindExSearchNameMatch, nullptr, 0));
  // A folder that cannot be listed adds nothing, and the walk goes on with the others.
  if (!find.valid()) return 0;
  std::uint64_t total = 0;
  // FindFirstFileExW has already filled entry, so it is handled before the next one is fetched.
  do {
    const bool is_directory = (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    const bool is_reparse_point = (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    // dwReserved0 holds a reparse tag only when the reparse point attribute is set, hence the flag
    // passed beside it.
    switch (size_walk_step(entry.cFileName, is_directory, is_reparse_point, entry.dwReserved0)) {
      case SizeWalkStep::skip:
        break;
      case SizeWalkStep::count:
        total = add_size(total, listed_size(entry.nFileSizeHigh, entry.nFileSizeLow));
        break;
      case SizeWalkStep::enter:
        pending.push_back(folder / entry.cFileName);
        break;
    }
  } while (::FindNextFileW(find.get(), &entry));
  return total;
}

}  // namespace

std::uint64_t folder_size_bytes(const std::filesystem::path& folder) {
  // An explicit stack: folder depth is up to whoever filled the folder.
  std::vector<std::filesystem::path> pending{folder};
  std::uint64_t total = 0;
  while (!pending.empty()) {
    // Moved out before pop_back destroys the element, and held apart from the vector because
    // list_folder may grow it and reallocate.
    const std::filesystem::path next = std::move(pending.back());
    pending.pop_back();
    total = add_size(total, list_folder(next, pending));
  }
  return total;
}

Result<void> write_uninstall_entry(const InstallLayout& layout, std::string_view version) {
  // The key comes first, so a failure to create it skips the walk over the disk. If a later value
  // fails to write, the key and the values before it remain.
  auto key = TRY(create_key_for_writing(kUninstallKeyPath));
  // Only app_dir is measured, although the entry's InstallLocation is the layout's root.
  const std::uint32_t size_kib = estimated_size_kib(folder_size_bytes(layout.app_dir));
  return write_registry_values(key, uninstall_entry_values(layout, version, build_settings::web_site, size_kib));
}

std::optional<std::filesystem::path> registered_install_location() {
  const std::optional<RegistryKey> key = open_key_for_reading(kUninstallKeyPath);
  if (!key) return std::nullopt;
  const std::optional<std::string> text = read_text_value(*key, "InstallLocation");
  if (!text) return std::nullopt;
  std::filesystem::path location = path_from_text(*text);
  // An entry can outlive its folder; a location that is no longer a directory counts as not
  // registered.
  if (!is_existing_directory(location)) return std::nullopt;
  return location;
}

std::optional<std::string> registered_version() {
  const std::optional<RegistryKey> key = open_key_for_reading(kUninstallKeyPath);
  if (!key) return std::nullopt;
  // The stored text is returned as it is, without a check that it parses as a version.
  return read_text_value(*key, "DisplayVersion");
}

Result<void> delete_uninstall_entry() { return delete_key_tree(kUninstallKeyPath); }

}  // namespace setup
