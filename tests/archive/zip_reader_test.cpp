// The reader's streaming and resource behaviour: what it asks of its source, what it writes
// into the caller's buffer, how errors behave. What it makes of each archive is checked in
// zip_corpus_test.cpp.
#include "archive/zip_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "support/temp_folder.h"

namespace setup {
namespace {

// The helper returns text, so the bytes are copied into the unsigned type that the sources take.
std::vector<std::uint8_t> corpus_file(std::string_view name) {
  const std::string text = test::read_file(std::filesystem::path(ARCHIVE_CORPUS_DIR) / name);
  return {text.begin(), text.end()};
}

// Remembers every read it serves.
class RecordingSource final : public ByteSource {
 public:
  // Holds the length asked for, not the length delivered, so a request reaching too far shows even
  // when the source cuts it short.
  struct Read {
    std::uint64_t offset;
    std::size_t length;
  };

  explicit RecordingSource(std::span<const std::uint8_t> bytes) : inner_(bytes) {}

  std::uint64_t size() const override { return inner_.size(); }
  Result<std::size_t> read_at(std::uint64_t offset, std::span<std::uint8_t> buffer) override {
    // Recorded before the call is passed on, so a read that fails is listed too.
    reads.push_back({offset, buffer.size()});
    return inner_.read_at(offset, buffer);
  }

  std::vector<Read> reads;

 private:
  MemorySource inner_;
};

// A source of `size` zero bytes with a few blocks placed in it, counting what is read.
class SparseSource final : public ByteSource {
 public:
  explicit SparseSource(std::uint64_t size) : size_(size) {}

  // A second block at the same offset replaces the first. Where blocks overlap, the one with the
  // higher offset wins, since read_at copies them in ascending order.
  void place(std::uint64_t offset, std::vector<std::uint8_t> bytes) { blocks_[offset] = std::move(bytes); }

  std::uint64_t size() const override { return size_; }
  Result<std::size_t> read_at(std::uint64_t offset, std::span<std::uint8_t> buffer) override {
    if (offset >= size_) return 0;
    // Cannot wrap, because an offset at or past the end has already returned 0.
    const std::size_t count = std::min<std::uint64_t>(buffer.size(), size_ - offset);
    // The caller's buffer may still hold an earlier read, so the gaps between blocks have to be
    // written as zeros.
    std::fill_n(buffer.begin(), count, std::uint8_t{0});
    for (const auto& [at, bytes] : blocks_) {
      for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Copies only the part of a block inside the window. For a block of 10 bytes at 100 and a
        // read of 8 bytes at 95, the bytes 100 to 102 land in buffer[5] to buffer[7].
        if (at + i >= offset && at + i < offset + count) buffer[at + i - offset] = bytes[i];
      }
    }
    bytes_read += count;
    return count;
  }

  std::uint64_t bytes_read = 0;

 private:
  std::uint64_t size_;
  std::map<std::uint64_t, std::vector<std::uint8_t>> blocks_;
};

// Fails every read that touches [begin, end).
class FailingSource final : public ByteSource {
 public:
  FailingSource(std::span<const std::uint8_t> bytes, std::uint64_t begin, std::uint64_t end)
      : inner_(bytes), begin_(begin), end_(end) {}

  std::uint64_t size() const override { return inner_.size(); }
  Result<std::size_t> read_at(std::uint64_t offset, std::span<std::uint8_t> buffer) override {
    // Both ranges are half-open. With [50, 51) failing, 4 bytes at 46 end at 50 and succeed, while
    // 5 bytes at 46 fail. The whole read fails; there is no short read up to the bad byte.
    if (offset < end_ && offset + buffer.size() > begin_) return fail(SetupErrorKind::file_system, "disk gone");
    return inner_.read_at(offset, buffer);
  }

 private:
  MemorySource inner_;
  std::uint64_t begin_;
  std::uint64_t end_;
};

// Little-endian, as ZIP stores its numbers: 0x1234 becomes 34 12.
void put16(std::vector<std::uint8_t>& out, std::uint16_t value) {
  for (int i = 0; i < 2; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}
void put32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}
void put64(std::vector<std::uint8_t>& out, std::uint64_t value) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// ZIP64 end record, locator and end record, claiming a directory of `size` bytes at
// `offset` with `count` entries.
std::vector<std::uint8_t> zip64_end_records(std::uint64_t record_offset, std::uint64_t count, std::uint64_t size,
                                            std::uint64_t offset) {
  // The result is always 56 + 20 + 22 = 98 bytes. Callers place it by that length, so a change of
  // layout must be carried over to them.
  std::vector<std::uint8_t> out;
  put32(out, 0x06064b50);
  // The size field leaves out the signature and itself: 56 - 12 = 44.
  put64(out, 44);
  put16(out, 45);
  put16(out, 45);
  put32(out, 0);
  put32(out, 0);
  // The count is written twice, once for this disk and once for the whole archive.
  put64(out, count);
  put64(out, count);
  put64(out, size);
  put64(out, offset);
  put32(out, 0x07064b50);
  put32(out, 0);
  // The locator names the absolute position of the ZIP64 end record, so the caller must pass the
  // offset at which these bytes will really lie.
  put64(out, record_offset);
  put32(out, 1);
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  // The counts, size and offset of the classic end record are set to their maximum, which sends
  // the reader to the ZIP64 values.
  put16(out, 0xFFFF);
  put16(out, 0xFFFF);
  put32(out, 0xFFFFFFFF);
  put32(out, 0xFFFFFFFF);
  // No comment follows, so the end record finishes exactly at the end of the source.
  put16(out, 0);
  return out;
}

// Bytes delivered before a failure are kept next to the error; no error means that the reader
// reached its end.
struct Drained {
  std::vector<std::uint8_t> bytes;
  std::optional<SetupError> error;
};

// The buffer size must not be 0: a read into an empty buffer returns 0, which would pass for the
// end of the entry.
Drained drain(ZipEntryReader& reader, std::size_t buffer_size) {
  Drained out;
  std::vector<std::uint8_t> buffer(buffer_size);
  while (true) {
    const Result<std::size_t> got = reader.read(buffer);
    if (!got) {
      out.error = got.error();
      return out;
    }
    if (*got == 0) return out;
    out.bytes.insert(out.bytes.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(*got));
  }
}

const ZipEntry& entry_named(const ZipReader& archive, std::string_view name) {
  const auto& entries = archive.entries();
  const auto found = std::ranges::find(entries, name, &ZipEntry::name);
  EXPECT_NE(found, entries.end()) << name;
  return *found;
}

TEST(ZipReaderStreaming, SameBytesForEveryBufferSizeAndReadsStayInTheEntry) {
  const std::vector<std::uint8_t> bytes = corpus_file("large.zip");
  RecordingSource source(bytes);
  const Result<ZipReader> archive = ZipReader::open(source);
  ASSERT_TRUE(archive.has_value()) << archive.error().text();
  for (const ZipEntry& entry : archive->entries()) {
    SCOPED_TRACE(entry.name);
    const Result<ZipEntryData> data = archive->locate(entry);
    ASSERT_TRUE(data.has_value());
    std::optional<std::vector<std::uint8_t>> first;
    for (const std::size_t buffer_size :
         {std::size_t{7}, std::size_t{4096}, std::size_t{65536}, std::size_t{1} << 20}) {
      Result<ZipEntryReader> reader = archive->open_entry(entry);
      ASSERT_TRUE(reader.has_value());
      // Drops the reads made while opening, so the range checks below cover only those made for
      // the data.
      source.reads.clear();
      const Drained drained = drain(*reader, buffer_size);
      ASSERT_FALSE(drained.error.has_value()) << drained.error->text();
      EXPECT_EQ(drained.bytes.size(), entry.uncompressed_size);
      // The result of the 7-byte buffer becomes the reference for the three larger sizes.
      if (!first) first = drained.bytes;
      // Compared inside EXPECT_TRUE so that a failure does not print both byte vectors.
      EXPECT_TRUE(drained.bytes == *first) << "buffer size " << buffer_size;
      for (const RecordingSource::Read& read : source.reads) {
        EXPECT_GE(read.offset, data->offset);
        EXPECT_LE(read.offset + read.length, data->offset + data->size);
        // Stored data goes straight into the caller's buffer; deflate input comes in chunks.
        EXPECT_LE(read.length, entry.method == 8 ? std::size_t{64} << 10 : buffer_size);
      }
    }
  }
}

// One-byte windows stop zlib in the middle of matches, also after it has taken the last
// input byte (normal.zip's data/runs.txt).
TEST(ZipReaderStreaming, OneByteReadsGiveTheSameBytes) {
  for (const char* file : {"small.zip", "normal.zip"}) {
    const std::vector<std::uint8_t> bytes = corpus_file(file);
    MemorySource source(bytes);
    const Result<ZipReader> archive = ZipReader::open(source);
    ASSERT_TRUE(archive.has_value());
    for (const ZipEntry& entry : archive->entries()) {
      SCOPED_TRACE(std::string(file) + " " + entry.name);
      // Both readers are open on one archive and one source at the same time, so draining the
      // first must not move the position of the second.
      Result<ZipEntryReader> whole = archive->open_entry(entry);
      Result<ZipEntryReader> bytewise = archive->open_entry(entry);
      ASSERT_TRUE(whole && bytewise);
      const Drained expected = drain(*whole, 1 << 20);
      const Drained got = drain(*bytewise, 1);
      ASSERT_FALSE(got.error.has_value()) << got.error->text();
      EXPECT_EQ(got.bytes.size(), entry.uncompressed_size);
      EXPECT_TRUE(got.bytes == expected.bytes);
    }
  }
}

// The excess of an entry longer than declared is refused before any of it reaches the
// caller's buffer, also when the buffer has room for all of it.
TEST(ZipReaderStreaming, NothingBeyondTheDeclaredSizeIsWritten) {
  for (const char* file : {"deflate_bomb.zip", "stored_longer_than_declared.zip", "deflate_one_byte_over.zip"}) {
    SCOPED_TRACE(file);
    const std::vector<std::uint8_t> bytes = corpus_file(file);
    MemorySource source(bytes);
    const Result<ZipReader> archive = ZipReader::open(source);
    ASSERT_TRUE(archive.has_value());
    const ZipEntry& entry = archive->entries().front();
    Result<ZipEntryReader> reader = archive->open_entry(entry);
    ASSERT_TRUE(reader.has_value());
    // Filled with a marker so that stray writes show. The buffer must be larger than each declared
    // size, or there would be no room in which to see an overrun.
    std::vector<std::uint8_t> buffer(2 << 20, 0xAA);
    std::uint64_t delivered = 0;
    Result<std::size_t> got;
    while ((got = reader->read(std::span(buffer).subspan(delivered))) && *got > 0) delivered += *got;
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error(), SetupError(SetupErrorKind::archive_invalid, "data longer than declared"));
    // Strictly less: a caller never receives the full declared size from an entry that turns out
    // to be too long.
    EXPECT_LT(delivered, entry.uncompressed_size);
    // Only the part from the declared size onwards must be untouched; below it the reader may have
    // written bytes that it then did not report as delivered.
    EXPECT_TRUE(std::all_of(buffer.begin() + static_cast<std::ptrdiff_t>(entry.uncompressed_size), buffer.end(),
                            [](std::uint8_t b) { return b == 0xAA; }));
  }
}

TEST(ZipReaderStreaming, ErrorsRepeatAndTheEndStays) {
  const std::vector<std::uint8_t> bad = corpus_file("crc_mismatch_deflated.zip");
  MemorySource bad_source(bad);
  const Result<ZipReader> bad_archive = ZipReader::open(bad_source);
  ASSERT_TRUE(bad_archive.has_value());
  Result<ZipEntryReader> bad_reader = bad_archive->open_entry(bad_archive->entries().front());
  ASSERT_TRUE(bad_reader.has_value());
  std::vector<std::uint8_t> buffer(1 << 16);
  // The very first read fails, so no byte of the damaged entry is reported as delivered.
  const Result<std::size_t> first = bad_reader->read(buffer);
  ASSERT_FALSE(first.has_value());
  EXPECT_EQ(first.error(), SetupError(SetupErrorKind::archive_invalid, "invalid data"));
  // A failed reader must keep failing with the same error, and not go on or report an end that
  // would look like success.
  const Result<std::size_t> again = bad_reader->read(buffer);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error(), first.error());

  const std::vector<std::uint8_t> good = corpus_file("small.zip");
  MemorySource good_source(good);
  const Result<ZipReader> good_archive = ZipReader::open(good_source);
  ASSERT_TRUE(good_archive.has_value());
  Result<ZipEntryReader> reader = good_archive->open_entry(entry_named(*good_archive, "a.txt"));
  ASSERT_TRUE(reader.has_value());
  // This 0 does not mean the end: the next read still delivers all 96 bytes.
  EXPECT_EQ(reader->read(std::span<std::uint8_t>()), Result<std::size_t>(0)) << "an empty buffer takes nothing";
  EXPECT_EQ(reader->read(buffer), Result<std::size_t>(96));
  EXPECT_EQ(reader->read(buffer), Result<std::size_t>(0));
  // Asked a second time, since the end must hold for as long as the caller keeps reading.
  EXPECT_EQ(reader->read(buffer), Result<std::size_t>(0));
}

TEST(ZipReaderLocate, DataRangeHoldsTheStoredBytes) {
  const std::vector<std::uint8_t> bytes = corpus_file("small.zip");
  MemorySource source(bytes);
  const Result<ZipReader> archive = ZipReader::open(source);
  ASSERT_TRUE(archive.has_value());
  const Result<ZipEntryData> data = archive->locate(entry_named(*archive, "b.bin"));
  ASSERT_TRUE(data.has_value());
  ASSERT_EQ(data->size, 256u);
  // b.bin holds the values 0 to 255 in order and is stored uncompressed, so each raw archive byte
  // in the range equals its index. A range that is off by one fails at once.
  for (std::size_t i = 0; i < 256; ++i) ASSERT_EQ(bytes[data->offset + i], i);
}

// Sizes and counts that only a huge file could hold are refused after reading the end of the
// source and at most one directory chunk; nothing is reserved for the declared count.
TEST(ZipReaderHostile, HugeClaimsCostOneChunk) {
  // 1 TiB, which only a generated source can offer; kSize / 2 is the 512 GiB of the first case.
  constexpr std::uint64_t kSize = std::uint64_t{1} << 40;
  struct Case {
    const char* about;
    std::uint64_t count;
    std::uint64_t directory_size;
    std::uint64_t directory_offset;
    const char* detail;
  };
  // In the last case the size 2^64 - 11 plus the offset 100 wraps around to 89, which a plain sum
  // would accept as being in range. In the second, 2^39 bytes hold at most about 12 billion
  // records of 46 bytes, far fewer than 2^62.
  const Case cases[] = {
      {"a 512 GiB directory of zero bytes", 10, kSize / 2, 0, "central directory entry invalid"},
      {"2^62 entries", std::uint64_t{1} << 62, kSize / 2, 0, "entry count exceeds central directory"},
      {"a directory larger than the file", 10, kSize, 0, "central directory out of range"},
      {"a directory offset past the end", 10, 1000, kSize * 2, "central directory out of range"},
      {"offset plus size wrapping around", 10, ~std::uint64_t{0} - 10, 100, "central directory out of range"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.about);
    SparseSource source(kSize);
    // The three end records take 98 bytes, so they finish at the last byte of the source.
    const std::uint64_t record_offset = kSize - 98;
    source.place(record_offset, zip64_end_records(record_offset, c.count, c.directory_size, c.directory_offset));
    const Result<ZipReader> archive = ZipReader::open(source);
    ASSERT_FALSE(archive.has_value());
    EXPECT_EQ(archive.error(), SetupError(SetupErrorKind::archive_invalid, c.detail));
    EXPECT_LE(source.bytes_read, std::uint64_t{256} << 10);
  }
}

// A central directory of `count` stored entries named by number, all pointing at offset 0,
// followed by the ZIP64 end records: made as it is read, so that millions of records cost
// the test nothing.
class GeneratedDirectory final : public ByteSource {
 public:
  // 46 fixed bytes plus a name of eight digits. It must match what record() builds, because
  // byte_at() finds records by division.
  static constexpr std::size_t kRecordSize = 46 + 8;

  // The directory starts at 0 and the ZIP64 end record follows it directly, so directory_size()
  // serves both as the size and as the position of that record.
  GeneratedDirectory(std::uint64_t count, std::uint64_t duplicate_every = 0)
      : count_(count),
        duplicate_every_(duplicate_every),
        tail_(zip64_end_records(directory_size(), count, directory_size(), 0)) {}

  std::uint64_t size() const override { return directory_size() + tail_.size(); }
  Result<std::size_t> read_at(std::uint64_t offset, std::span<std::uint8_t> buffer) override {
    // Clamping the offset to the size gives a count of 0 past the end instead of a subtraction
    // that wraps.
    const std::size_t count =
        static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), size() - std::min(offset, size())));
    for (std::size_t i = 0; i < count; ++i) buffer[i] = byte_at(offset + i);
    bytes_read += count;
    return count;
  }

  std::uint64_t bytes_read = 0;

 private:
  std::uint64_t directory_size() const { return count_ * kRecordSize; }

  std::uint8_t byte_at(std::uint64_t at) {
    if (at >= directory_size()) return tail_[at - directory_size()];
    const std::uint64_t index = at / kRecordSize;
    // Reads mostly run forward, so keeping one record means it is built once and not for each of
    // its 54 bytes.
    if (index != cached_index_) {
      cached_index_ = index;
      // With duplicate_every 2, records 1 and 3 take the numbers 0 and 2, so five records are
      // named 0, 0, 2, 2, 4. A value of 1 would repeat nothing, as a remainder by 1 is never 1.
      cached_ = record(duplicate_every_ != 0 && index % duplicate_every_ == 1 ? index - 1 : index);
    }
    return cached_[at % kRecordSize];
  }

  static std::vector<std::uint8_t> record(std::uint64_t number) {
    std::vector<std::uint8_t> out;
    put32(out, 0x02014b50);
    put16(out, 20);
    put16(out, 20);
    for (int i = 0; i < 5; ++i) put16(out, 0);  // flags, method, time, date, then half of the CRC
    put16(out, 0);
    put32(out, 0);  // sizes
    put32(out, 0);
    // Must equal the number of name bytes appended at the end of the record.
    put16(out, 8);                              // name length
    for (int i = 0; i < 5; ++i) put16(out, 0);  // extra, comment, disk, internal attributes, half of external
    put16(out, 0);
    put32(out, 0);  // local header offset
    // Eight digits and the terminating NUL, which is not copied. The remainder keeps the number to
    // eight digits, so names would repeat from 100,000,000 on.
    char name[9];
    std::snprintf(name, sizeof(name), "%08llu", static_cast<unsigned long long>(number % 100000000));
    out.insert(out.end(), name, name + 8);
    return out;
  }

  // Must stay declared before tail_, whose initialiser calls directory_size() and so reads this
  // value.
  std::uint64_t count_;
  std::uint64_t duplicate_every_;
  std::vector<std::uint8_t> tail_;
  // An index that no record has, so the first access always builds one.
  std::uint64_t cached_index_ = UINT64_MAX;
  std::vector<std::uint8_t> cached_;
};

// The entry limit is applied to the end record's count, before one record is read: an
// archive of two million records (108 MB) costs the reader the search for its end record
// (the last 64 KiB) and nothing more.
TEST(ZipReaderHostile, MoreRecordsThanTheLimitAreRefusedBeforeAnyIsRead) {
  GeneratedDirectory two_million(2'000'000);
  const Result<ZipReader> refused = ZipReader::open(two_million);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), SetupError(SetupErrorKind::archive_too_large));
  // The end record, the longest possible comment, the ZIP64 locator and the ZIP64 end record:
  // 65,633 bytes in all, against 108,000,000 for the directory.
  EXPECT_LE(two_million.bytes_read, std::uint64_t{22 + 0xFFFF + 20 + 56});

  GeneratedDirectory at_the_limit(kMaxArchiveEntries);
  const Result<ZipReader> accepted = ZipReader::open(at_the_limit);
  ASSERT_TRUE(accepted.has_value()) << accepted.error().text();
  EXPECT_EQ(accepted->entries().size(), kMaxArchiveEntries);
  // Numbering starts at 0, so the last name is the limit minus one. This literal has to change
  // together with kMaxArchiveEntries.
  EXPECT_EQ(accepted->entries().back().name, "00019999");
  // The counterpart to the refusal: an accepted archive has its whole directory read.
  EXPECT_GE(at_the_limit.bytes_read, kMaxArchiveEntries * GeneratedDirectory::kRecordSize);
}

// Records count, not names: a record repeating a name is one more record to read and hold
// until it is merged.
TEST(ZipReaderHostile, TheLimitCountsRecordsDuplicatesIncluded) {
  // Against the limit of 5 passed below, five records with repeats merge into three entries, while
  // six are refused although they too hold only three names.
  const struct {
    std::uint64_t records;
    std::uint64_t duplicate_every;
    std::size_t entries;  // 0: refused
  } cases[] = {{5, 0, 5}, {6, 0, 0}, {5, 2, 3}, {6, 2, 0}};
  for (const auto& c : cases) {
    GeneratedDirectory archive(c.records, c.duplicate_every);
    const Result<ZipReader> opened = ZipReader::open(archive, 5);
    if (c.entries == 0) {
      ASSERT_FALSE(opened.has_value()) << c.records;
      EXPECT_EQ(opened.error(), SetupError(SetupErrorKind::archive_too_large));
    } else {
      ASSERT_TRUE(opened.has_value()) << c.records;
      EXPECT_EQ(opened->entries().size(), c.entries) << c.records;
    }
  }
}

TEST(ZipReaderSource, ReadFailuresPassThroughUnchanged) {
  const std::vector<std::uint8_t> bytes = corpus_file("large.zip");
  // Only the last byte fails, which is enough, because opening has to search the end of the source
  // for the end record.
  FailingSource at_end(bytes, bytes.size() - 1, bytes.size());
  const Result<ZipReader> not_opened = ZipReader::open(at_end);
  ASSERT_FALSE(not_opened.has_value());
  EXPECT_EQ(not_opened.error(), SetupError(SetupErrorKind::file_system, "disk gone"));

  MemorySource whole(bytes);
  const Result<ZipReader> archive = ZipReader::open(whole);
  ASSERT_TRUE(archive.has_value());
  for (const ZipEntry& entry : archive->entries()) {
    SCOPED_TRACE(entry.name);
    const Result<ZipEntryData> data = archive->locate(entry);
    ASSERT_TRUE(data.has_value());
    // Directory, local header and the first half of the data readable, one byte after it not.
    const std::uint64_t middle = data->offset + data->size / 2;
    // For data of 1000 bytes at offset 200 only byte 700 fails. The entry must have data, since an
    // empty one would end without touching the bad byte.
    FailingSource in_data(bytes, middle, middle + 1);
    const Result<ZipReader> reopened = ZipReader::open(in_data);
    ASSERT_TRUE(reopened.has_value());
    // The entry comes from the other reader; it describes the same bytes, so it can be opened
    // through this one.
    Result<ZipEntryReader> reader = reopened->open_entry(entry);
    ASSERT_TRUE(reader.has_value());
    const Drained drained = drain(*reader, 4096);
    ASSERT_TRUE(drained.error.has_value());
    // The source's error must arrive with its own kind and text, not turned into archive_invalid,
    // so that a disk fault is not blamed on the archive.
    EXPECT_EQ(*drained.error, SetupError(SetupErrorKind::file_system, "disk gone"));
  }
}

}  // namespace
}  // namespace setup
