#include "archive/extraction.h"

#include <vector>

#include "archive/entry_path.h"
#include "archive/zip_reader.h"

namespace setup {
namespace {

constexpr std::size_t kCopyBlockSize = 262144;

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) { return b > UINT64_MAX - a ? UINT64_MAX : a + b; }

// Whatever stops an entry's bytes from arriving, the archive is what failed.
SetupError as_archive_invalid(const SetupError& error) {
  if (error.kind() == SetupErrorKind::archive_invalid) return error;
  return SetupError(SetupErrorKind::archive_invalid, error.detail());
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

}  // namespace

Result<void> extract_archive(const std::filesystem::path& archive, const std::filesystem::path& staging_dir,
                             FileStore& files, const ReportFn& report, const StopFn& stop_requested,
                             const ExtractionLimits& limits) {
  report(SetupStage::verifying, 0, 0);

  if (files.exists(staging_dir)) {
    if (auto removed = files.remove_tree(staging_dir); !removed) return std::unexpected(removed.error());
  }

  auto source = files.open_for_reading(archive);
  if (!source) return std::unexpected(source.error());
  auto reader = ZipReader::open(**source, limits.max_entries);
  if (!reader) {
    if (reader.error().kind() == SetupErrorKind::archive_too_large) return std::unexpected(reader.error());
    return std::unexpected(as_archive_invalid(reader.error()));
  }
  const std::uint64_t total = declared_total(*reader);
  if (total > limits.max_total_bytes) return fail(SetupErrorKind::archive_too_large);

  if (auto created = files.create_directories(staging_dir); !created) return std::unexpected(created.error());

  std::vector<std::uint8_t> buffer(kCopyBlockSize);
  std::uint64_t extracted = 0;
  for (const ZipEntry& entry : reader->entries()) {
    if (stop_requested()) return fail(SetupErrorKind::cancelled);

    auto data = reader->open_entry(entry);
    if (!data) return std::unexpected(as_archive_invalid(data.error()));
    if (is_symbolic_link_entry(entry.host_system, entry.external_attributes)) {
      return fail(SetupErrorKind::archive_unsafe_path);
    }
    const std::optional<std::filesystem::path> relative = entry_relative_path(entry.name);
    if (!relative) return fail(SetupErrorKind::archive_unsafe_path);
    const std::filesystem::path target = staging_dir / *relative;

    if (is_directory_entry(entry.name)) {
      if (auto created = files.create_directories(target); !created) return std::unexpected(created.error());
      continue;
    }
    if (auto created = files.create_directories(target.parent_path()); !created) {
      return std::unexpected(created.error());
    }
    auto file = files.open_for_writing(target, WriteMode::truncate);
    if (!file) return std::unexpected(file.error());

    while (true) {
      auto count = data->read(buffer);
      if (!count) return std::unexpected(as_archive_invalid(count.error()));
      if (*count == 0) break;
      extracted += *count;
      if (extracted > limits.max_total_bytes) return fail(SetupErrorKind::archive_too_large);
      if (auto written = (*file)->write(std::span(buffer).first(*count)); !written) {
        return std::unexpected(written.error());
      }
    }
    report(SetupStage::extracting, extracted, total);
  }
  return {};
}

}  // namespace setup
