#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/file_store.h"
#include "common/setup_error.h"

// Reader of the ZIP container (PKWARE APPNOTE 6.3): the central directory, local headers and
// the data of stored and deflated entries. Every failure caused by the archive's bytes is
// archive_invalid with a short English detail; failures of the source pass through as the
// source reported them.
namespace setup {

// The length of a local header's fixed part, and the methods the reader inflates.
inline constexpr std::uint64_t kLocalHeaderSize = 30;
inline constexpr std::uint16_t kMethodStored = 0;
inline constexpr std::uint16_t kMethodDeflate = 8;

// The most entries an archive may hold: central-directory records, duplicates included.
inline constexpr std::uint64_t kMaxArchiveEntries = 20000;

// What the central directory says about one entry.
struct ZipEntry {
  // UTF-8: from the raw name when general-purpose flag bit 11 is set (which must then be
  // valid UTF-8), else from an Info-ZIP Unicode Path extra field (0x7075, version 1) whose
  // CRC-32 matches the raw name, else the raw name read as code page 437.
  std::string name;
  std::uint64_t uncompressed_size = 0;
  std::uint64_t compressed_size = 0;
  std::uint32_t crc32 = 0;
  std::uint16_t method = 0;
  std::uint16_t flags = 0;
  // Upper byte of "version made by": 0 MS-DOS and Windows, 3 Unix, ...
  std::uint8_t host_system = 0;
  std::uint32_t external_attributes = 0;
  std::uint64_t local_header_offset = 0;
};

// Where an entry's compressed bytes lie, after its local header.
struct ZipEntryData {
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
};

// What a local header says, for an entry known from elsewhere than the central directory
// (the signed file list of a release).
struct LocalHeader {
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  // None when a data descriptor (flag bit 3) carries it after the data.
  std::optional<std::uint32_t> crc32;
  // The header's whole length: the fixed part, the name and the extra field.
  std::uint64_t size = 0;
  // Decoded by the central directory's rule (UTF-8 flag, Unicode Path extra field, code
  // page 437).
  std::string name;
};

// The uncompressed bytes of one entry, checked as they stream: the output never passes the
// declared uncompressed size (the reader fails instead of yielding the excess, which stops
// an entry that declares a few bytes and inflates to gigabytes), and at the end the size
// and CRC-32 must match the central directory. The read that reaches the declared size
// also checks the end, so a bad entry never delivers its last bytes as if they were good.
// After a failure every read repeats it.
class ZipEntryReader {
 public:
  ZipEntryReader(ZipEntryReader&&) noexcept;
  ZipEntryReader& operator=(ZipEntryReader&&) noexcept;
  ~ZipEntryReader();

  // Fills the front of `out` with the next bytes and returns their count, 0 at the end (and
  // for an empty `out`).
  Result<std::size_t> read(std::span<std::uint8_t> out);

 private:
  friend class ZipReader;
  friend Result<ZipEntryReader> open_entry_data(ByteSource&, const LocalHeader&, ZipEntryData, std::uint64_t);
  struct Inflater;

  ZipEntryReader(ByteSource& source, ZipEntryData data, std::uint64_t declared_size,
                 std::optional<std::uint32_t> expected_crc, bool deflated);
  // A reader of readable data (stored or deflate), its decompression started.
  static Result<ZipEntryReader> start(ByteSource& source, ZipEntryData data, std::uint64_t declared_size,
                                      std::optional<std::uint32_t> expected_crc, std::uint16_t method);

  Result<std::size_t> produce(std::span<std::uint8_t> out);
  Result<std::size_t> copy_stored(std::span<std::uint8_t> out);
  Result<std::size_t> inflate_some(std::span<std::uint8_t> out);
  Result<void> refill();
  Result<void> finish();
  Result<void> finish_deflate_stream();
  Result<void> check_inflate_status(int status);

  ByteSource* source_;
  std::uint64_t next_offset_;
  std::uint64_t compressed_left_;
  std::uint64_t declared_size_;
  std::uint64_t produced_ = 0;
  std::optional<std::uint32_t> expected_crc_;  // none: the caller checks a digest instead
  std::uint32_t crc_ = 0;
  bool done_ = false;
  std::optional<SetupError> error_;
  std::unique_ptr<Inflater> inflater_;  // only for deflated entries
};

// An opened archive: its entries, in central-directory order.
//
// Duplicate names: when several central-directory records carry the same decoded name
// (compared byte for byte as UTF-8), the archive has one entry of that name, at the position
// of the first record and with everything else (sizes, CRC, method, attributes, data) from
// the last one. Extraction therefore matches what a tool that writes the entries in order
// leaves on disk, without writing a name twice.
//
// The reader keeps a reference to the source, which must outlive it and every entry reader.
class ZipReader {
 public:
  // Reads the end of central directory record (and its ZIP64 form) and the whole central
  // directory. Refuses archives that span several disks. An archive whose directory holds
  // more than `max_entries` records is archive_too_large (no detail), refused on the end
  // record's count before any record is read, so that memory follows the limit and never
  // the archive: the directory is read in chunks of at most one record's size, and only the
  // entries are kept.
  static Result<ZipReader> open(ByteSource& source, std::uint64_t max_entries = kMaxArchiveEntries);

  // Every central-directory record in directory order, duplicate names included, under the
  // same checks and limit as open(): for tools that hold an archive against a description
  // of it record by record.
  static Result<std::vector<ZipEntry>> read_records(ByteSource& source, std::uint64_t max_entries = kMaxArchiveEntries);

  const std::vector<ZipEntry>& entries() const { return entries_; }

  // Checks the entry's local header and that its compressed data lies within the archive.
  // Sizes and CRC come from the central directory alone, also for entries with a data
  // descriptor (flag bit 3).
  Result<ZipEntryData> locate(const ZipEntry& entry) const;

  // Refuses encrypted entries (flag bits 0 and 6) and methods other than stored (0) and
  // deflate (8).
  Result<ZipEntryReader> open_entry(const ZipEntry& entry) const;

 private:
  ZipReader(ByteSource& source, std::vector<ZipEntry> entries) : source_(&source), entries_(std::move(entries)) {}

  ByteSource* source_;
  std::vector<ZipEntry> entries_;
};

// Reads and checks the local header at `offset`; archive_invalid when it is not one or
// does not fit in the source.
Result<LocalHeader> read_local_header(ByteSource& source, std::uint64_t offset);

// The data of an entry whose place and size are known from elsewhere, behind the local
// header read there, checked as ZipReader::open_entry's are: encryption and methods
// refused the same way, the CRC-32 checked only where the header carries one (the caller
// holds a digest of the bytes as well). The source must outlive the reader.
Result<ZipEntryReader> open_entry_data(ByteSource& source, const LocalHeader& header, ZipEntryData data,
                                       std::uint64_t uncompressed_size);

}  // namespace setup
