#include "registry/uninstall_entry.h"

#include "common/product.h"
#include "common/tree_removal.h"
#include "common/utf.h"

namespace setup {
namespace {

// Windows forbids '"' in file names, so quoting the path is enough to keep it one
// argument however many blanks it holds.
std::string quoted_command(const std::filesystem::path& executable, std::string_view arguments) {
  return '"' + path_text(executable) + "\" " + std::string(arguments);
}

}  // namespace

std::vector<RegistryValue> uninstall_entry_values(const InstallLayout& layout, std::string_view version,
                                                  std::string_view web_site, std::uint32_t estimated_size_kib) {
  return {
      {"DisplayName", std::string(kDisplayName)},
      {"DisplayVersion", std::string(version)},
      {"Publisher", std::string(kPublisherName)},
      {"DisplayIcon", path_text(layout.app_exe) + ",0"},
      {"InstallLocation", path_text(layout.root)},
      {"UninstallString", quoted_command(layout.setup_exe, "--uninstall")},
      {"QuietUninstallString", quoted_command(layout.setup_exe, "--uninstall /S")},
      {"HelpLink", std::string(web_site) + std::string(kHelpLinkPath)},
      {"NoModify", std::uint32_t{1}},
      {"NoRepair", std::uint32_t{1}},
      {"EstimatedSize", estimated_size_kib},
  };
}

std::uint32_t estimated_size_kib(std::uint64_t total_bytes) {
  const std::uint64_t kib = total_bytes / 1024;
  return kib > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(kib);
}

SizeWalkStep size_walk_step(std::wstring_view name, bool is_directory, bool is_reparse_point,
                            std::uint32_t reparse_tag) {
  if (name == L"." || name == L"..") return SizeWalkStep::skip;
  // The removal's rule: what a removal would enter belongs to the installation's size.
  return removal_step(is_directory, is_reparse_point, reparse_tag) == RemovalStep::enter ? SizeWalkStep::enter
                                                                                         : SizeWalkStep::count;
}

}  // namespace setup
