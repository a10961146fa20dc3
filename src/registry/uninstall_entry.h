#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/install_layout.h"
#include "registry/registry_value.h"

namespace setup {

inline constexpr std::string_view kHelpLinkPath = "/support";

// The eleven values of the uninstall entry, in the order they are written. `web_site` is
// the publisher's https address without a trailing slash.
std::vector<RegistryValue> uninstall_entry_values(const InstallLayout& layout, std::string_view version,
                                                  std::string_view web_site, std::uint32_t estimated_size_kib);

// EstimatedSize from a byte total: whole KiB, and 0xFFFFFFFF once the KiB count no longer
// fits the value's 32 bits.
std::uint32_t estimated_size_kib(std::uint64_t total_bytes);

// What the size walk does with one listed entry of a folder.
enum class SizeWalkStep : std::uint8_t {
  skip,   // "." and "..": not entries of their own
  count,  // add the listed size and look no further
  enter,  // list the folder and add its total
};

// `reparse_tag` matters only for reparse points. A directory that is a link to somewhere
// else (symbolic link, junction) is counted, never entered: its target is not part of the
// installation, could be huge, and could lead back up the tree. The decision is the
// recursive removal's (common/tree_removal.h): a folder is counted into the size exactly
// when a removal would empty it.
SizeWalkStep size_walk_step(std::wstring_view name, bool is_directory, bool is_reparse_point,
                            std::uint32_t reparse_tag);

// The 64-bit size a folder listing gives as two 32-bit halves.
inline std::uint64_t listed_size(std::uint32_t high, std::uint32_t low) {
  return (static_cast<std::uint64_t>(high) << 32) | low;
}

// Byte totals stop at the largest value instead of wrapping.
inline std::uint64_t add_size(std::uint64_t total, std::uint64_t size) {
  return size > UINT64_MAX - total ? UINT64_MAX : total + size;
}

}  // namespace setup
