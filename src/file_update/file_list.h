#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "archive/zip_reader.h"
#include "common/setup_error.h"
#include "crypto/sha256.h"

// The file list of a release: one record per central-directory record of its archive, in
// directory order, saying where the entry's bytes lie in the archive and what they inflate
// to. The signed manifest pins the list by its size and SHA-256, so that an update can fetch
// the entries it needs by range and know every byte it writes.
//
//   {"schema_version": 1, "archive_sha256": "<64 hex>",
//    "entries": [{"name": "Orvane Kell.exe", "offset": 0, "span": 1234, "method": 8,
//                 "size": 5000, "sha256": "<64 hex>"}, ...]}
//
// `name` is the entry's name as the central directory gives it (UTF-8), `offset` where its
// local header starts, `span` the length of the local header, name, extra field and data
// from there (a data descriptor after the data is not part of it), `method` 0 (stored) or 8
// (deflate), `size` the inflated length and `sha256` the digest of the inflated bytes, in
// lower-case hexadecimal. Folder entries (a name ending in '/') have size 0. Members of
// other names are ignored, so later schemas can add some; a member given twice is refused.
namespace setup {

// The largest file list a manifest may pin.
inline constexpr std::uint64_t kMaxFileListSize = 8 * 1024 * 1024;

struct ListedEntry {
  std::string name;
  std::uint64_t offset = 0;
  std::uint64_t span = 0;
  std::uint16_t method = 0;
  std::uint64_t size = 0;
  Sha256::Digest sha256{};

  bool is_directory() const;
  friend bool operator==(const ListedEntry&, const ListedEntry&) = default;
};

struct FileList {
  std::vector<ListedEntry> entries;
};

// The limits an archive is held to, applied to the list that describes it.
struct FileListLimits {
  std::uint64_t max_entries = kMaxArchiveEntries;
  std::uint64_t max_total_bytes = 4294967296;
};

// Reads the list and checks it against what the manifest says of the archive: the schema,
// the archive's digest, the entry count and the sum of sizes within the limits, every name
// accepted by the entry-name rules, methods stored or deflate, folders empty, every span
// long enough for a local header (and for a stored entry's bytes) and inside the archive's
// `archive_size` bytes, and no two spans overlapping. Fails with manifest_invalid and a
// detail that starts with "file list" and says what is wrong.
Result<FileList> read_file_list(std::span<const std::uint8_t> bytes, std::uint64_t archive_size,
                                std::string_view archive_sha256, const FileListLimits& limits = {});

}  // namespace setup
