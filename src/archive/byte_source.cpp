/*
 * Serves archive bytes by absolute offset, from memory or through a file stream. Both readers cut
 * a request to the bytes that remain and return 0 at or past the end. The file's size is measured
 * once, on opening, and bounds later reads.
 */
#include "archive/byte_source.h"

#include <algorithm>
#include <cstring>

namespace setup {

Result<std::size_t> MemorySource::read_at(std::uint64_t offset, std::span<std::uint8_t> buffer) {
  if (offset >= bytes_.size()) return 0;
  const std::size_t count = std::min<std::uint64_t>(buffer.size(), bytes_.size() - offset);
  std::memcpy(buffer.data(), bytes_.data() + offset, count);
  return count;
}

Result<std::unique_ptr<FileSource>> FileSource::open(const std::filesystem::path& path) {
  std::ifstream stream(path, std::ios::binary);
  if (!stream) return fail(SetupErrorKind::file_system, "cannot open archive file");
  stream.seekg(0, std::ios::end);
  const std::streamoff end = stream.tellg();
  if (!stream || end < 0) return fail(SetupErrorKind::file_system, "cannot read archive file");
  return std::unique_ptr<FileSource>(new FileSource(std::move(stream), static_cast<std::uint64_t>(end)));
}

Result<std::size_t> FileSource::read_at(std::uint64_t offset, std::span<std::uint8_t> buffer) {
  if (offset >= size_) return 0;
  const std::size_t count = std::min<std::uint64_t>(buffer.size(), size_ - offset);
  // A read that met the end of the file leaves failbit set, and the seek would then do nothing.
  stream_.clear();
  stream_.seekg(static_cast<std::streamoff>(offset));
  stream_.read(reinterpret_cast<char*>(buffer.data()), static_cast<std::streamsize>(count));
  // Hitting the end sets failbit as well, so failbit is an error only without eofbit; a file that
  // shrank gives a short count.
  if (stream_.bad() || (stream_.fail() && !stream_.eof())) {
    return fail(SetupErrorKind::file_system, "cannot read archive file");
  }
  return static_cast<std::size_t>(stream_.gcount());
}

}  // namespace setup
