#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "common/file_store.h"
#include "common/setup_types.h"
#include "file_update/release_files.h"

namespace setup {

// The body of one ranged answer, seen as the archive it is cut from: reads at archive
// offsets inside bytes `first` to `last`, never going back, with the bytes passed over
// read from the answer and dropped. Past `last` it ends. Each block taken from the answer
// is counted into `received` and reported as `downloading` against `planned`; the stop
// check comes before each.
class RangeBody final : public ByteSource {
 public:
  struct Progress {
    std::uint64_t& received;
    std::uint64_t planned;
    const ReportFn& report;
    const StopFn& stop_requested;
  };

  RangeBody(ReleaseFiles& release, std::uint64_t first, std::uint64_t last, std::uint64_t archive_size,
            Progress progress);

  std::uint64_t size() const override { return archive_size_; }
  Result<std::size_t> read_at(std::uint64_t offset, std::span<std::uint8_t> buffer) override;

  // Reads the rest of the range and checks that the answer ends with it: not a byte short
  // and not a byte more.
  Result<void> finish();

 private:
  // Drops what the buffer holds and takes what the answer gives next.
  Result<void> next_block();

  ReleaseFiles& release_;
  const std::uint64_t end_;  // one past `last`
  const std::uint64_t archive_size_;
  Progress progress_;
  std::vector<std::uint8_t> buffer_;
  std::uint64_t buffer_offset_;  // the archive offset of buffer_[0]
  std::size_t buffer_length_ = 0;
};

}  // namespace setup
