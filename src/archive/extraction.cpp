#include "archive/extraction.h"

#include <vector>

#include "archive/entry_path.h"
#include "archive/zip_reader.h"

namespace setup {
namespace {

constexpr std::size_t kCopyBlockSize = 262144;

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) { return b > UINT64_MAX - a ? UINT64_MAX : a + b; }

// Whatever stops the archive or an entry's bytes from being read, the archive is what
// failed; an archive refused for its number of entries stays too large.
template <typename T>
Result<T> as_archive_invalid(Result<T> result) {
  if (result || result.error().kind() == SetupErrorKind::archive_invalid ||
      result.error().kind() == SetupErrorKind::archive_too_large) {
    return result;
  }
  return fail(SetupErrorKind::archive_invalid, result.error().detail());
}

// The sum of the declared sizes of the entries whose data can be found; an entry whose
// local header is broken adds nothing and fails when its turn comes.
std::uint64_t declared_total(const ZipReader& reader) {
  std::uint64_t total = 0;
  for (const ZipEntry& entry : reader.entries()) {
    if (reader.locate(entry)) total = saturating_add(total, entry.uncompressed_size);
  }
  return total;
}

// Writes one entry below the staging folder, counting its bytes into `extracted`, the
// running total of the archive, which may not pass the limit by a single byte.
Result<void> extract_entry(const ZipReader& reader, const ZipEntry& entry, const std::filesystem::path& staging_dir,
                           FileStore& files, std::span<std::uint8_t> buffer, std::uint64_t& extracted,
                           const ExtractionLimits& limits) {
  auto data = TRY(as_archive_invalid(reader.open_entry(entry)));
  if (is_symbolic_link_entry(entry.host_system, entry.external_attributes)) {
    return fail(SetupErrorKind::archive_unsafe_path);
  }
  const std::optional<std::filesystem::path> relative = entry_relative_path(entry.name);
  if (!relative) return fail(SetupErrorKind::archive_unsafe_path);
  const std::filesystem::path target = staging_dir / *relative;

  if (is_directory_entry(entry.name)) return files.create_directories(target);
  TRY(files.create_directories(target.parent_path()));
  auto file = TRY(files.open_for_writing(target, WriteMode::truncate));
  while (true) {
    const std::size_t count = TRY(as_archive_invalid(data.read(buffer)));
    if (count == 0) return {};
    extracted += count;
    if (extracted > limits.max_total_bytes) return fail(SetupErrorKind::archive_too_large);
    TRY(file->write(buffer.first(count)));
  }
}

}  // namespace

Result<void> extract_archive(const std::filesystem::path& archive, const std::filesystem::path& staging_dir,
                             FileStore& files, const ReportFn& report, const StopFn& stop_requested,
                             const ExtractionLimits& limits) {
  report(SetupStage::verifying, 0, 0);

  if (files.exists(staging_dir)) {
    TRY(files.remove_tree(staging_dir));
  }

  auto source = TRY(files.open_for_reading(archive));
  const ZipReader reader = TRY(as_archive_invalid(ZipReader::open(*source, limits.max_entries)));
  const std::uint64_t total = declared_total(reader);
  if (total > limits.max_total_bytes) return fail(SetupErrorKind::archive_too_large);

  TRY(files.create_directories(staging_dir));

  std::vector<std::uint8_t> buffer(kCopyBlockSize);
  std::uint64_t extracted = 0;
  for (const ZipEntry& entry : reader.entries()) {
    if (stop_requested()) return fail(SetupErrorKind::cancelled);
    TRY(extract_entry(reader, entry, staging_dir, files, buffer, extracted, limits));
    if (!is_directory_entry(entry.name)) report(SetupStage::extracting, extracted, total);
  }
  return {};
}

}  // namespace setup
