#include "archive/zip_reader.h"

#include <zlib.h>

#include <algorithm>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "archive/cp437.h"
#include "common/utf.h"

namespace setup {
namespace {

constexpr std::uint32_t kLocalHeaderSignature = 0x04034b50;
constexpr std::uint32_t kCentralHeaderSignature = 0x02014b50;
constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kZip64EndSignature = 0x06064b50;
constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;

constexpr std::size_t kCentralHeaderSize = 46;
constexpr std::size_t kEndSize = 22;
constexpr std::size_t kZip64EndSize = 56;
constexpr std::size_t kZip64LocatorSize = 20;
constexpr std::size_t kMaxCommentSize = 0xFFFF;

constexpr std::uint16_t kExtraZip64 = 0x0001;
constexpr std::uint16_t kExtraUnicodePath = 0x7075;

constexpr std::uint16_t kFlagEncrypted = 1 << 0;
constexpr std::uint16_t kFlagDataDescriptor = 1 << 3;
constexpr std::uint16_t kFlagStrongEncryption = 1 << 6;
constexpr std::uint16_t kFlagUtf8 = 1 << 11;

constexpr std::uint32_t kNoValue32 = 0xFFFFFFFF;

// Big enough that a 1 GiB archive costs a few thousand source reads, small enough to stay
// in cache. Also the first size of the directory buffer.
constexpr std::size_t kChunkSize = 64 * 1024;
// zlib counts in 32-bit units; larger requests are served in several reads.
constexpr std::size_t kMaxReadStep = std::size_t{1} << 30;

using Bytes = std::span<const std::uint8_t>;

std::unexpected<SetupError> invalid(std::string detail) {
  return fail(SetupErrorKind::archive_invalid, std::move(detail));
}

std::uint16_t le16(Bytes bytes, std::size_t at) { return static_cast<std::uint16_t>(bytes[at] | bytes[at + 1] << 8); }

std::uint32_t le32(Bytes bytes, std::size_t at) {
  return static_cast<std::uint32_t>(le16(bytes, at)) | static_cast<std::uint32_t>(le16(bytes, at + 2)) << 16;
}

std::uint64_t le64(Bytes bytes, std::size_t at) {
  return static_cast<std::uint64_t>(le32(bytes, at)) | static_cast<std::uint64_t>(le32(bytes, at + 4)) << 32;
}

std::string_view as_text(Bytes bytes) { return {reinterpret_cast<const char*>(bytes.data()), bytes.size()}; }

std::uint32_t crc_of(std::uint32_t crc, Bytes bytes) {
  return static_cast<std::uint32_t>(::crc32(crc, bytes.data(), static_cast<uInt>(bytes.size())));
}

bool is_valid_utf8(std::string_view text) { return utf8_to_utf16(text).has_value(); }

// Reads all of `buffer`; callers have checked the range against the source's size, so a
// short read means the source ended early.
Result<void> read_exact(ByteSource& source, std::uint64_t offset, std::span<std::uint8_t> buffer) {
  while (!buffer.empty()) {
    const auto got = TRY(source.read_at(offset, buffer));
    if (got == 0) return invalid("unexpected end of data");
    offset += got;
    buffer = buffer.subspan(got);
  }
  return {};
}

// What the end records say about the central directory.
struct DirectoryPlace {
  std::uint64_t entry_count = 0;
  std::uint64_t size = 0;
  std::uint64_t offset = 0;
  // Where the end records begin: the directory must end at or before it.
  std::uint64_t limit = 0;
};

Result<void> check_single_disk(std::uint32_t disk, std::uint32_t directory_disk, std::uint64_t entries_on_disk,
                               std::uint64_t entry_count) {
  if (disk != 0 || directory_disk != 0 || entries_on_disk != entry_count) return invalid("multi-disk archive");
  return {};
}

// The record is the last thing in the archive, followed only by its comment. Candidates are
// tried from the end, and one counts only when its comment length reaches exactly to the
// end of the archive: a signature that happens to sit inside the comment is passed over,
// and bytes appended after the archive leave no record to find.
Result<std::uint64_t> find_end_record(ByteSource& source, std::vector<std::uint8_t>& tail) {
  const std::uint64_t size = source.size();
  if (size < kEndSize) return invalid("end of central directory not found");
  const std::size_t tail_size = static_cast<std::size_t>(std::min<std::uint64_t>(size, kEndSize + kMaxCommentSize));
  tail.resize(tail_size);
  TRY(read_exact(source, size - tail_size, tail));
  for (std::size_t pos = tail_size - kEndSize + 1; pos-- > 0;) {
    if (le32(tail, pos) == kEndSignature && pos + kEndSize + le16(tail, pos + 20) == tail_size) {
      tail.erase(tail.begin(), tail.begin() + static_cast<std::ptrdiff_t>(pos));
      return size - tail_size + pos;
    }
  }
  return invalid("end of central directory not found");
}

Result<DirectoryPlace> read_zip64_end(ByteSource& source, Bytes locator, std::uint64_t locator_offset) {
  if (le32(locator, 4) != 0 || le32(locator, 16) > 1) return invalid("multi-disk archive");
  const std::uint64_t record_offset = le64(locator, 8);
  if (record_offset > locator_offset || locator_offset - record_offset < kZip64EndSize) {
    return invalid("zip64 end of central directory invalid");
  }
  std::uint8_t record[kZip64EndSize];
  TRY(read_exact(source, record_offset, record));
  const std::uint64_t record_size = le64(record, 4);
  if (le32(record, 0) != kZip64EndSignature || record_size < kZip64EndSize - 12 ||
      record_size > locator_offset - record_offset - 12) {
    return invalid("zip64 end of central directory invalid");
  }
  const DirectoryPlace place{le64(record, 32), le64(record, 40), le64(record, 48), record_offset};
  TRY(check_single_disk(le32(record, 16), le32(record, 20), le64(record, 24), place.entry_count));
  return place;
}

// When a ZIP64 locator precedes the end record, the ZIP64 record it points to holds every
// value; otherwise the end record's 16- and 32-bit values are taken as they are.
Result<DirectoryPlace> read_end_records(ByteSource& source) {
  std::vector<std::uint8_t> end;
  const auto end_offset = TRY(find_end_record(source, end));

  if (end_offset >= kZip64LocatorSize) {
    const std::uint64_t locator_offset = end_offset - kZip64LocatorSize;
    std::uint8_t locator[kZip64LocatorSize];
    TRY(read_exact(source, locator_offset, locator));
    if (le32(locator, 0) == kZip64LocatorSignature) return read_zip64_end(source, locator, locator_offset);
  }
  const DirectoryPlace place{le16(end, 10), le32(end, 12), le32(end, 16), end_offset};
  TRY(check_single_disk(le16(end, 4), le16(end, 6), le16(end, 8), place.entry_count));
  return place;
}

// Walks a range of the source front to back, handing out each record as one contiguous
// span. The buffer grows only to the largest record (at most 46 + 3 * 65535 bytes), so a
// large directory is never held in memory whole.
class DirectoryCursor {
 public:
  DirectoryCursor(ByteSource& source, std::uint64_t begin, std::uint64_t end)
      : source_(source), next_read_(begin), end_(end) {}

  std::uint64_t remaining() const { return (end_ - next_read_) + (filled_ - start_); }

  // The span stays valid until the next call.
  Result<Bytes> take(std::size_t count) {
    if (count > remaining()) return invalid("central directory entry out of range");
    if (filled_ - start_ < count) {
      TRY(fill(count));
    }
    const Bytes taken(buffer_.data() + start_, count);
    start_ += count;
    return taken;
  }

 private:
  Result<void> fill(std::size_t count) {
    std::copy(buffer_.begin() + static_cast<std::ptrdiff_t>(start_),
              buffer_.begin() + static_cast<std::ptrdiff_t>(filled_), buffer_.begin());
    filled_ -= start_;
    start_ = 0;
    if (buffer_.size() < count) buffer_.resize(std::max(count, kChunkSize));
    while (filled_ < count) {
      const std::size_t want =
          static_cast<std::size_t>(std::min<std::uint64_t>(buffer_.size() - filled_, end_ - next_read_));
      const auto got = TRY(source_.read_at(next_read_, std::span(buffer_).subspan(filled_, want)));
      if (got == 0) return invalid("unexpected end of data");
      next_read_ += got;
      filled_ += got;
    }
    return {};
  }

  ByteSource& source_;
  std::uint64_t next_read_;
  std::uint64_t end_;
  std::vector<std::uint8_t> buffer_;
  std::size_t start_ = 0;
  std::size_t filled_ = 0;
};

// The extra blocks the reader uses; the first of each kind counts. A tail shorter than a
// block header is padding.
struct ExtraFields {
  std::optional<Bytes> zip64;
  std::optional<Bytes> unicode_path;
};

Result<ExtraFields> split_extra(Bytes extra) {
  ExtraFields fields;
  std::size_t pos = 0;
  while (extra.size() - pos >= 4) {
    const std::uint16_t id = le16(extra, pos);
    const std::size_t length = le16(extra, pos + 2);
    if (length > extra.size() - pos - 4) return invalid("extra field invalid");
    const Bytes data = extra.subspan(pos + 4, length);
    if (id == kExtraZip64 && !fields.zip64) fields.zip64 = data;
    if (id == kExtraUnicodePath && !fields.unicode_path) fields.unicode_path = data;
    pos += 4 + length;
  }
  return fields;
}

// The ZIP64 block holds, in this order, exactly the values whose 32-bit fields are
// 0xFFFFFFFF: uncompressed size, compressed size, local header offset.
Result<void> apply_zip64(ZipEntry& entry, const std::optional<Bytes>& zip64) {
  std::size_t pos = 0;
  for (std::uint64_t* field : {&entry.uncompressed_size, &entry.compressed_size, &entry.local_header_offset}) {
    if (*field != kNoValue32 || !zip64) continue;
    if (zip64->size() - pos < 8) return invalid("zip64 extra field invalid");
    *field = le64(*zip64, pos);
    pos += 8;
  }
  return {};
}

// The Info-ZIP Unicode Path field: version 1, the CRC-32 of the raw name it stands for, then
// the name in UTF-8. A field for another spelling of the name (the CRC differs) or with a
// malformed name is ignored.
std::optional<std::string> unicode_path_name(const std::optional<Bytes>& field, Bytes raw_name) {
  if (!field || field->size() < 5 || (*field)[0] != 1) return std::nullopt;
  if (le32(*field, 1) != crc_of(0, raw_name)) return std::nullopt;
  const std::string_view name = as_text(field->subspan(5));
  if (!is_valid_utf8(name)) return std::nullopt;
  return std::string(name);
}

Result<std::string> decode_name(std::uint16_t flags, Bytes raw_name, const std::optional<Bytes>& unicode_path) {
  if (flags & kFlagUtf8) {
    if (!is_valid_utf8(as_text(raw_name))) return invalid("entry name is not valid UTF-8");
    return std::string(as_text(raw_name));
  }
  if (auto name = unicode_path_name(unicode_path, raw_name)) return std::move(*name);
  return cp437_to_utf8(as_text(raw_name));
}

Result<ZipEntry> read_central_record(DirectoryCursor& directory) {
  const auto fixed = TRY(directory.take(kCentralHeaderSize));
  const Bytes header = fixed;
  if (le32(header, 0) != kCentralHeaderSignature) return invalid("central directory entry invalid");
  ZipEntry entry;
  entry.host_system = header[5];
  entry.flags = le16(header, 8);
  entry.method = le16(header, 10);
  entry.crc32 = le32(header, 16);
  entry.compressed_size = le32(header, 20);
  entry.uncompressed_size = le32(header, 24);
  const std::size_t name_length = le16(header, 28);
  const std::size_t extra_length = le16(header, 30);
  const std::size_t comment_length = le16(header, 32);
  entry.external_attributes = le32(header, 38);
  entry.local_header_offset = le32(header, 42);

  const auto variable = TRY(directory.take(name_length + extra_length + comment_length));
  const Bytes raw_name = variable.first(name_length);
  const auto extra = TRY(split_extra(variable.subspan(name_length, extra_length)));
  TRY(apply_zip64(entry, extra.zip64));
  entry.name = TRY(decode_name(entry.flags, raw_name, extra.unicode_path));
  return entry;
}

// The fixed part of a local header, and the whole header's length with its name and extra
// field, all inside the source.
struct LocalFixed {
  std::uint8_t bytes[kLocalHeaderSize];
  std::uint64_t size;
};

Result<LocalFixed> read_local_fixed(ByteSource& source, std::uint64_t offset) {
  const std::uint64_t size = source.size();
  if (offset > size || size - offset < kLocalHeaderSize) return invalid("local header out of range");
  LocalFixed fixed{};
  TRY(read_exact(source, offset, fixed.bytes));
  if (le32(fixed.bytes, 0) != kLocalHeaderSignature) return invalid("local header invalid");
  fixed.size = kLocalHeaderSize + std::uint64_t{le16(fixed.bytes, 26)} + le16(fixed.bytes, 28);
  if (fixed.size > size - offset) return invalid("local header out of range");
  return fixed;
}

// Encrypted entries (flag bits 0 and 6) and methods other than stored and deflate cannot be
// read.
Result<void> check_readable(std::uint16_t flags, std::uint16_t method) {
  if (flags & (kFlagEncrypted | kFlagStrongEncryption)) return invalid("encrypted entry");
  if (method != kMethodStored && method != kMethodDeflate) {
    return invalid("unsupported compression method " + std::to_string(method));
  }
  return {};
}

// Where the directory lies, checked against the end records and the limit on entries.
Result<DirectoryPlace> find_directory(ByteSource& source, std::uint64_t max_entries) {
  const auto place = TRY(read_end_records(source));
  if (place.offset > place.limit || place.size > place.limit - place.offset) {
    return invalid("central directory out of range");
  }
  if (place.entry_count > place.size / kCentralHeaderSize) return invalid("entry count exceeds central directory");
  // Refused on the end record's word, before a single record is held: what the reader keeps
  // is bounded by the limit, never by what an archive claims or holds.
  if (place.entry_count > max_entries) return fail(SetupErrorKind::archive_too_large);
  return place;
}

}  // namespace

Result<std::vector<ZipEntry>> ZipReader::read_records(ByteSource& source, std::uint64_t max_entries) {
  const auto place = TRY(find_directory(source, max_entries));
  std::vector<ZipEntry> records;
  DirectoryCursor directory(source, place.offset, place.offset + place.size);
  for (std::uint64_t i = 0; i < place.entry_count; ++i) {
    records.push_back(TRY(read_central_record(directory)));
  }
  if (directory.remaining() != 0) return invalid("central directory size mismatch");
  return records;
}

Result<ZipReader> ZipReader::open(ByteSource& source, std::uint64_t max_entries) {
  const auto place = TRY(find_directory(source, max_entries));

  // Grows with the records actually read, never with the declared count. Later records
  // replace earlier ones of the same name in place (see ZipReader). The index of names holds
  // positions and each name's hash, never a copy of the name: a name of up to 64 KiB is
  // kept once, in its entry.
  std::vector<ZipEntry> entries;
  std::vector<std::size_t> name_hashes;
  const auto hash_at = [&name_hashes](std::size_t at) { return name_hashes[at]; };
  const auto same_name = [&entries](std::size_t a, std::size_t b) { return entries[a].name == entries[b].name; };
  std::unordered_set<std::size_t, decltype(hash_at), decltype(same_name)> by_name(0, hash_at, same_name);
  DirectoryCursor directory(source, place.offset, place.offset + place.size);
  for (std::uint64_t i = 0; i < place.entry_count; ++i) {
    auto record = TRY(read_central_record(directory));
    name_hashes.push_back(std::hash<std::string>{}(record.name));
    entries.push_back(std::move(record));
    const auto [first, inserted] = by_name.insert(entries.size() - 1);
    if (!inserted) {
      entries[*first] = std::move(entries.back());
      entries.pop_back();
      name_hashes.pop_back();
    }
  }
  if (directory.remaining() != 0) return invalid("central directory size mismatch");
  return ZipReader(source, std::move(entries));
}

Result<LocalHeader> read_local_header(ByteSource& source, std::uint64_t offset) {
  const auto fixed = TRY(read_local_fixed(source, offset));
  const std::size_t name_length = le16(fixed.bytes, 26);
  std::vector<std::uint8_t> variable(fixed.size - kLocalHeaderSize);
  TRY(read_exact(source, offset + kLocalHeaderSize, variable));
  const Bytes raw_name = std::span(variable).first(name_length);
  const auto extra = TRY(split_extra(std::span(variable).subspan(name_length)));

  LocalHeader header;
  header.flags = le16(fixed.bytes, 6);
  header.method = le16(fixed.bytes, 8);
  // With a data descriptor (flag bit 3) the CRC follows the data instead.
  if (!(header.flags & kFlagDataDescriptor)) header.crc32 = le32(fixed.bytes, 14);
  header.size = fixed.size;
  header.name = TRY(decode_name(header.flags, raw_name, extra.unicode_path));
  return header;
}

Result<ZipEntryData> ZipReader::locate(const ZipEntry& entry) const {
  const std::uint64_t size = source_->size();
  const auto fixed = TRY(read_local_fixed(*source_, entry.local_header_offset));
  const std::uint64_t data_offset = entry.local_header_offset + fixed.size;
  if (entry.compressed_size > size - data_offset) return invalid("entry data out of range");
  return ZipEntryData{data_offset, entry.compressed_size};
}

// ---------------------------------------------------------------------------------------
// Entry data

struct ZipEntryReader::Inflater {
  Inflater() = default;
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;
  ~Inflater() {
    if (started) inflateEnd(&stream);
  }

  bool start() {
    // Negative window bits: raw deflate, as ZIP stores it, without a zlib header.
    started = inflateInit2(&stream, -MAX_WBITS) == Z_OK;
    return started;
  }

  z_stream stream{};
  std::vector<std::uint8_t> input = std::vector<std::uint8_t>(kChunkSize);
  bool started = false;
  bool ended = false;
};

ZipEntryReader::ZipEntryReader(ByteSource& source, ZipEntryData data, std::uint64_t declared_size,
                               std::optional<std::uint32_t> expected_crc, bool deflated)
    : source_(&source),
      next_offset_(data.offset),
      compressed_left_(data.size),
      declared_size_(declared_size),
      expected_crc_(expected_crc),
      inflater_(deflated ? std::make_unique<Inflater>() : nullptr) {}

ZipEntryReader::ZipEntryReader(ZipEntryReader&&) noexcept = default;
ZipEntryReader& ZipEntryReader::operator=(ZipEntryReader&&) noexcept = default;
ZipEntryReader::~ZipEntryReader() = default;

Result<ZipEntryReader> ZipReader::open_entry(const ZipEntry& entry) const {
  TRY(check_readable(entry.flags, entry.method));
  const auto data = TRY(locate(entry));
  return ZipEntryReader::start(*source_, data, entry.uncompressed_size, entry.crc32, entry.method);
}

Result<ZipEntryReader> open_entry_data(ByteSource& source, const LocalHeader& header, ZipEntryData data,
                                       std::uint64_t uncompressed_size) {
  TRY(check_readable(header.flags, header.method));
  if (data.offset > source.size() || data.size > source.size() - data.offset) {
    return invalid("entry data out of range");
  }
  return ZipEntryReader::start(source, data, uncompressed_size, header.crc32, header.method);
}

Result<ZipEntryReader> ZipEntryReader::start(ByteSource& source, ZipEntryData data, std::uint64_t declared_size,
                                             std::optional<std::uint32_t> expected_crc, std::uint16_t method) {
  ZipEntryReader reader(source, data, declared_size, expected_crc, method == kMethodDeflate);
  if (reader.inflater_ && !reader.inflater_->start()) return invalid("cannot start decompression");
  return reader;
}

Result<std::size_t> ZipEntryReader::read(std::span<std::uint8_t> out) {
  if (error_) return std::unexpected(*error_);
  if (done_ || out.empty()) return 0;

  std::size_t count = 0;
  if (const std::uint64_t room = declared_size_ - produced_; room > 0) {
    const std::span<std::uint8_t> window = out.first(std::min<std::uint64_t>({out.size(), room, kMaxReadStep}));
    const Result<std::size_t> produced = produce(window);
    if (!produced) {
      error_ = produced.error();
      return produced;
    }
    count = *produced;
    crc_ = crc_of(crc_, window.first(count));
    produced_ += count;
  }
  if (produced_ == declared_size_) {
    if (auto finished = finish(); !finished) {
      error_ = finished.error();
      return std::unexpected(*error_);
    }
  }
  return count;
}

Result<std::size_t> ZipEntryReader::produce(std::span<std::uint8_t> out) {
  return inflater_ ? inflate_some(out) : copy_stored(out);
}

Result<std::size_t> ZipEntryReader::copy_stored(std::span<std::uint8_t> out) {
  const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), compressed_left_));
  if (want == 0) return invalid("unexpected end of data");
  const Result<std::size_t> got = source_->read_at(next_offset_, out.first(want));
  if (!got) return got;
  if (*got == 0) return invalid("unexpected end of data");
  next_offset_ += *got;
  compressed_left_ -= *got;
  return got;
}

Result<void> ZipEntryReader::refill() {
  z_stream& stream = inflater_->stream;
  const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(inflater_->input.size(), compressed_left_));
  const auto got = TRY(source_->read_at(next_offset_, std::span(inflater_->input).first(want)));
  if (got == 0) return invalid("unexpected end of data");
  next_offset_ += got;
  compressed_left_ -= got;
  stream.next_in = inflater_->input.data();
  stream.avail_in = static_cast<uInt>(got);
  return {};
}

// Runs zlib until it yields at least one byte. zlib may hold output back after it has
// taken all input (a buffer that filled in the middle of a match), so it is asked before
// concluding that the data ended early; each call consumes input, yields output or reports
// that it can do neither, so the loop ends within the compressed range.
Result<std::size_t> ZipEntryReader::inflate_some(std::span<std::uint8_t> out) {
  z_stream& stream = inflater_->stream;
  while (true) {
    if (inflater_->ended) return invalid("data shorter than declared");
    if (stream.avail_in == 0 && compressed_left_ > 0) {
      TRY(refill());
    }
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    const int status = inflate(&stream, Z_NO_FLUSH);
    const std::size_t produced = out.size() - stream.avail_out;
    TRY(check_inflate_status(status));
    if (produced > 0) return produced;
  }
}

// With the declared size reached, the stream must end without a further byte. A one-byte
// window tells an end-of-stream block from more data without ever writing the excess
// into the caller's buffer.
Result<void> ZipEntryReader::finish_deflate_stream() {
  z_stream& stream = inflater_->stream;
  std::uint8_t probe = 0;
  while (!inflater_->ended) {
    if (stream.avail_in == 0 && compressed_left_ > 0) {
      TRY(refill());
    }
    stream.next_out = &probe;
    stream.avail_out = 1;
    const int status = inflate(&stream, Z_NO_FLUSH);
    if (stream.avail_out == 0) return invalid("data longer than declared");
    if (auto checked = check_inflate_status(status); !checked) return checked;
  }
  return {};
}

// Z_BUF_ERROR means zlib could make no progress: with input left that cannot happen, and
// without it the compressed range ended inside the stream.
Result<void> ZipEntryReader::check_inflate_status(int status) {
  switch (status) {
    case Z_OK:
      return {};
    case Z_STREAM_END:
      inflater_->ended = true;
      return {};
    case Z_BUF_ERROR:
      if (inflater_->stream.avail_in == 0 && compressed_left_ == 0) return invalid("unexpected end of data");
      return invalid("invalid data");
    default:
      return invalid("invalid data");
  }
}

Result<void> ZipEntryReader::finish() {
  if (inflater_) {
    if (auto finished = finish_deflate_stream(); !finished) return finished;
  } else if (compressed_left_ > 0) {
    return invalid("data longer than declared");
  }
  if (expected_crc_ && crc_ != *expected_crc_) return invalid("invalid data");
  done_ = true;
  return {};
}

}  // namespace setup
