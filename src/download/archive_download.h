#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/file_store.h"
#include "common/setup_error.h"
#include "common/setup_types.h"

// The resumable download of the release archive and its integrity check, decided here and
// carried out through a FileStore and an ArchiveFetch.
namespace setup {

inline constexpr std::size_t kTransferBlockSize = 262144;

// One GET of the archive.
class ArchiveFetch {
 public:
  virtual ~ArchiveFetch() = default;
  // Sends the GET, with "Range: bytes={range_from}-" when given, and returns the answer's
  // status. A transport failure is network with the client's description.
  virtual Result<int> send(std::optional<std::uint64_t> range_from) = 0;
  // The next part of the body into `buffer`; 0 at its end. Failures are network with a
  // category text ("timed out", "connection reset", ...).
  virtual Result<std::size_t> read(std::span<std::uint8_t> buffer) = 0;
};

// What the signed manifest says about the archive, and where its partial file lives.
struct ArchiveDownload {
  std::string version;
  std::uint64_t archive_size = 0;
  std::string archive_sha256;  // 64 lower-case hexadecimal digits
  std::filesystem::path download_dir;
};

// "OrvaneKell-{version}-win-x64.zip.partial".
std::string partial_file_name(std::string_view version);

// Brings the archive into its partial file under `download_dir`, continuing a prefix left
// by an earlier run with a Range request, and returns the path once the file is complete
// and verified. The partial file is always a prefix of the archive: it survives stops and
// network failures, and is deleted only when it is longer than the archive or fails the
// check. Reports `downloading` (bytes held, archive size) after every block written.
Result<std::filesystem::path> download_archive(const ArchiveDownload& archive, ArchiveFetch& fetch, FileStore& files,
                                               const ReportFn& report, const StopFn& stop_requested);

// Length first, then SHA-256 over the whole file from disk, compared byte for byte with
// the manifest's text. A file that fails is deleted (size_mismatch, hash_mismatch), so the
// next run starts from byte 0; when that deletion fails the result is file_system.
Result<void> verify_archive(const std::filesystem::path& file, std::uint64_t archive_size,
                            std::string_view archive_sha256, FileStore& files);

}  // namespace setup
