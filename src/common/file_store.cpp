#include "common/file_store.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "common/custom_directories.h"
#include "common/utf.h"

namespace setup {

Result<std::size_t> MemorySource::read_at(std::uint64_t offset, std::span<std::uint8_t> buffer) {
  if (offset >= bytes_.size()) return 0;
  const std::size_t count = std::min<std::uint64_t>(buffer.size(), bytes_.size() - offset);
  std::memcpy(buffer.data(), bytes_.data() + offset, count);
  return count;
}

bool is_inside_on_disk(FileStore& files, const std::filesystem::path& child, const std::filesystem::path& parent) {
  if (is_inside(child, parent)) return true;
  // Each folder of the child's path, innermost first; a drive ("C:") or a bare name has no
  // folder left to compare.
  const std::string text = path_text(child);
  for (std::size_t cut = text.find_last_of("\\/"); cut != std::string::npos && cut > 0;
       cut = text.find_last_of("\\/", cut - 1)) {
    const std::string_view folder(text.data(), cut);
    if (folder.find_first_of("\\/") == std::string_view::npos) break;
    if (files.same_file(path_from_text(folder), parent)) return true;
  }
  return false;
}

}  // namespace setup
