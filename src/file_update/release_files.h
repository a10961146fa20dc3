#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/setup_error.h"

namespace setup {

// What a ranged answer's head says.
struct RangeAnswer {
  int status = 0;
  std::optional<std::string> content_range;
};

// The requests of an update by files: the file list and ranges of the archive, through
// the setup's HTTP client in the product (range_fetch_win.h); tests substitute their own.
class ReleaseFiles {
 public:
  virtual ~ReleaseFiles() = default;
  // The file list, whole: only a 200 answer counts, and a body longer than `cap` fails.
  virtual Result<std::vector<std::uint8_t>> fetch_file_list(std::size_t cap) = 0;
  // Sends a GET of the archive with "Range: bytes={first}-{last}" and returns the head.
  virtual Result<RangeAnswer> send_range(std::uint64_t first, std::uint64_t last) = 0;
  // The next part of that answer's body into `buffer`; 0 at its end.
  virtual Result<std::size_t> read(std::span<std::uint8_t> buffer) = 0;
};

}  // namespace setup
