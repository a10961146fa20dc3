#include "download/archive_download.h"

#include <algorithm>
#include <vector>

#include "common/utf.h"
#include "crypto/sha256.h"
#include "download/http_status.h"

namespace setup {
namespace {

// A deletion that the rules ask for; when it fails, that failure is the result instead.
std::unexpected<SetupError> delete_then_fail(FileStore& files, const std::filesystem::path& file, SetupErrorKind kind) {
  TRY(files.remove_file(file));
  return fail(kind);
}

struct Transfer {
  std::uint64_t have = 0;
  WriteMode mode = WriteMode::truncate;
};

// Which answers continue the partial file: a 206 to a range that was asked for appends,
// a 200 starts over; nothing else is used, 206 without a range included.
Result<Transfer> transfer_for_status(int status, std::uint64_t have) {
  if (status == 206 && have > 0) return Transfer{have, WriteMode::append};
  if (status == 200) return Transfer{0, WriteMode::truncate};
  return http_status_error(status);
}

enum class BodyEnd : std::uint8_t { complete, too_long };

// Writes the response body after the `have` bytes the partial file holds, block by block,
// until the body ends with the archive whole. At most one byte more than the archive
// still needs is ever taken from the server: enough to tell a body that is too long
// (whose last block is not written) from one that is exactly right.
Result<BodyEnd> receive_body(ArchiveFetch& fetch, FileWriter& file, std::uint64_t have, std::uint64_t size,
                             const ReportFn& report, const StopFn& stop_requested) {
  std::uint64_t allowance = size - have + 1;
  std::vector<std::uint8_t> buffer(kTransferBlockSize);
  while (true) {
    if (stop_requested()) return fail(SetupErrorKind::cancelled);
    const std::size_t asked = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), allowance));
    std::size_t count = 0;
    if (asked > 0) count = TRY(fetch.read(std::span(buffer).first(asked)));
    if (count == 0) {
      if (have == size) return BodyEnd::complete;
      return fail(SetupErrorKind::network, "incomplete");
    }
    allowance -= count;
    have += count;
    if (have > size) return BodyEnd::too_long;
    TRY(file.write(std::span(buffer).first(count)));
    report(SetupStage::downloading, have, size);
  }
}

}  // namespace

std::string partial_file_name(std::string_view version) {
  return "OrvaneKell-" + std::string(version) + "-win-x64.zip.partial";
}

Result<std::filesystem::path> download_archive(const ArchiveDownload& archive, ArchiveFetch& fetch, FileStore& files,
                                               const ReportFn& report, const StopFn& stop_requested) {
  TRY(files.create_directories(archive.download_dir));
  const std::filesystem::path partial = archive.download_dir / path_from_text(partial_file_name(archive.version));
  const std::uint64_t size = archive.archive_size;

  // Only the length of what is on disk says where to go on; a file whose metadata cannot
  // be read counts as absent, and opening it below then tells the real story.
  std::uint64_t have = files.file_size(partial).value_or(0);
  if (have > size) {
    TRY(files.remove_file(partial));
    have = 0;
  }

  if (have < size) {
    auto status = TRY(fetch.send(have > 0 ? std::optional(have) : std::nullopt));
    auto transfer = TRY(transfer_for_status(status, have));
    have = transfer.have;

    auto file = TRY(files.open_for_writing(partial, transfer.mode));

    const BodyEnd end = TRY(receive_body(fetch, *file, have, size, report, stop_requested));
    if (end == BodyEnd::too_long) {
      file.reset();  // closed before it is deleted
      return delete_then_fail(files, partial, SetupErrorKind::size_mismatch);
    }
  }

  TRY(verify_archive(partial, size, archive.archive_sha256, files));
  return partial;
}

Result<void> verify_archive(const std::filesystem::path& file, std::uint64_t archive_size,
                            std::string_view archive_sha256, FileStore& files) {
  auto length = TRY(files.file_size(file));
  if (length != archive_size) return delete_then_fail(files, file, SetupErrorKind::size_mismatch);

  Sha256 hash;
  {
    auto source = TRY(files.open_for_reading(file));
    std::vector<std::uint8_t> buffer(kTransferBlockSize);
    for (std::uint64_t offset = 0;;) {
      auto count = TRY(source->read_at(offset, buffer));
      if (count == 0) break;
      hash.update(std::span(buffer).first(count));
      offset += count;
    }
  }
  if (to_hex(hash.finish()) != archive_sha256) return delete_then_fail(files, file, SetupErrorKind::hash_mismatch);
  return {};
}

}  // namespace setup
