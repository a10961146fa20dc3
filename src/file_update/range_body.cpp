/*
 * Serves forward reads at archive offsets from a single ranged answer, through one buffer that
 * slides along the range. read_at pulls blocks until the buffer covers the wanted offset; finish
 * drains what is left and checks where the answer ends. A read below the buffer's start fails,
 * since those bytes are already dropped.
 */
#include "file_update/range_body.h"

#include <algorithm>
#include <cstring>

namespace setup {
namespace {

constexpr std::size_t kBlockSize = 262144;

}  // namespace

RangeBody::RangeBody(ReleaseFiles& release, std::uint64_t first, std::uint64_t last, std::uint64_t archive_size,
                     Progress progress)
    : release_(release),
      end_(last + 1),
      archive_size_(archive_size),
      progress_(progress),
      buffer_(kBlockSize),
      buffer_offset_(first) {}

Result<void> RangeBody::next_block() {
  if (progress_.stop_requested()) return fail(SetupErrorKind::cancelled);
  buffer_offset_ += buffer_length_;
  buffer_length_ = 0;
  // Capped at the range's end, so surplus bytes stay unread for finish() to find. Both callers
  // come here only short of end_, so `want` is above zero and a count of 0 means the answer broke
  // off.
  const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer_.size(), end_ - buffer_offset_));
  const auto count = TRY(release_.read(std::span(buffer_).first(want)));
  if (count == 0) return fail(SetupErrorKind::network, "incomplete");
  buffer_length_ = count;
  progress_.received += count;
  progress_.report(SetupStage::downloading, progress_.received, progress_.planned);
  return {};
}

Result<std::size_t> RangeBody::read_at(std::uint64_t offset, std::span<std::uint8_t> buffer) {
  if (offset < buffer_offset_) return fail(SetupErrorKind::archive_invalid, "range read backwards");
  std::size_t copied = 0;
  while (copied < buffer.size() && offset < end_) {
    // With 262144 bytes buffered from offset 0, a read at 300000 drops them and takes the next
    // block.
    if (offset >= buffer_offset_ + buffer_length_) {
      TRY(next_block());
      continue;
    }
    const std::size_t at = static_cast<std::size_t>(offset - buffer_offset_);
    const std::size_t count = std::min(buffer.size() - copied, buffer_length_ - at);
    std::memcpy(buffer.data() + copied, buffer_.data() + at, count);
    copied += count;
    offset += count;
  }
  return copied;
}

Result<void> RangeBody::finish() {
  while (buffer_offset_ + buffer_length_ < end_) TRY(next_block());
  std::uint8_t probe = 0;
  if (TRY(release_.read(std::span(&probe, 1))) != 0) return fail(SetupErrorKind::network, "range answer too long");
  return {};
}

}  // namespace setup
