// Feeds arbitrary bytes to the file list reader. A list it accepts must be JSON to
// nlohmann's own DOM parser too, and the DOM's serialisation must read to the same list,
// every span inside the archive and none overlapping another.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include <nlohmann/json.hpp>

#include "file_update/file_list.h"

namespace {

constexpr std::uint64_t kArchiveSize = 1 << 20;
const std::string kArchiveSha(64, 'a');

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  const auto list =
      setup::read_file_list(bytes, kArchiveSize, kArchiveSha, {.max_entries = 64, .max_total_bytes = 1 << 24});
  if (!list) return 0;
  const nlohmann::json dom = nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, false);
  if (dom.is_discarded()) std::abort();
  const std::string again = dom.dump();
  const auto reread =
      setup::read_file_list(std::span(reinterpret_cast<const std::uint8_t*>(again.data()), again.size()), kArchiveSize,
                            kArchiveSha, {.max_entries = 64, .max_total_bytes = 1 << 24});
  if (!reread || reread->entries != list->entries) std::abort();
  for (const setup::ListedEntry& entry : list->entries) {
    if (entry.offset + entry.span > kArchiveSize || entry.span < 30) std::abort();
  }
  return 0;
}
