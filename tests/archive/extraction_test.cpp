// The extraction rules over real files: names, links, limits, reports, stop, leftovers.
#include "archive/extraction.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "support/host_file_store.h"
#include "support/temp_folder.h"
#include "support/zip_builder.h"

namespace setup {
namespace {

using test::ZipTestEntry;

// One call of the progress callback. The defaulted comparison covers all three fields, so a whole
// sequence of calls can be checked with one vector comparison.
struct Report {
  SetupStage stage;
  std::uint64_t done;
  std::uint64_t total;
  friend bool operator==(const Report&, const Report&) = default;
};

// Runs each extraction inside its own temporary folder, with the archive and the staging folder
// side by side, so that anything written next to the staging folder shows up in tree().
class ExtractionTest : public testing::Test {
 protected:
  // Replaces the archive of an earlier round. The stream is a temporary that closes at the end of
  // its statement, so the bytes are in the file before extract() opens it.
  std::filesystem::path write_archive(const std::vector<ZipTestEntry>& entries) {
    const std::vector<std::uint8_t> bytes = test::make_zip(entries);
    std::ofstream(archive_, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return archive_;
  }

  // With stop_after_entries = 2 the stop callback sees 0 and 1 and answers no, then sees 2 and
  // answers yes. The default of -1 never stops.
  Result<void> extract(const ExtractionLimits& limits = {}, int stop_after_entries = -1) {
    int asked = 0;
    return extract_archive(
        archive_, staging_, files_,
        [&](SetupStage s, std::uint64_t d, std::uint64_t t) {
          // Calls are appended and never cleared, so a test that checks reports_ must extract only
          // once.
          reports_.push_back({s, d, t});
        },
        [&] { return stop_after_entries >= 0 && asked++ >= stop_after_entries; }, limits);
  }

  // Every path under the work folder, relative to it, with '/' separators.
  std::set<std::string> tree() const {
    // A set, because directory iteration has no defined order.
    std::set<std::string> paths;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(temp_.path())) {
      paths.insert(std::filesystem::relative(entry.path(), temp_.path()).generic_string());
    }
    return paths;
  }

  // Must stay the first member: archive_ and staging_ are initialised from its path, and members
  // are initialised in order of declaration.
  test::TempFolder temp_{"extraction-test"};
  test::HostFileStore files_;
  std::filesystem::path archive_ = temp_.path() / "release.zip";
  std::filesystem::path staging_ = temp_.path() / ".staging";
  std::vector<Report> reports_;
};

TEST_F(ExtractionTest, WritesEveryEntryAndReportsEachFile) {
  write_archive({
      {"Orvane Kell.exe", "MZ client"},
      {"data/", ""},
      {"data\\values.bin", std::string(300000, 'v')},
      {"dir\\", ""},
      {"a/./b//c.txt", "c"},
      {"empty.txt", ""},
  });
  ASSERT_TRUE(extract());
  // Backslashes in entry names act as separators, and "." and empty parts vanish: "a/./b//c.txt"
  // ends up as a/b/c.txt.
  EXPECT_EQ(tree(), (std::set<std::string>{"release.zip", ".staging", ".staging/Orvane Kell.exe", ".staging/data",
                                           ".staging/data/values.bin", ".staging/dir", ".staging/a", ".staging/a/b",
                                           ".staging/a/b/c.txt", ".staging/empty.txt"}));
  EXPECT_EQ(test::read_file(staging_ / "data" / "values.bin"), std::string(300000, 'v'));
  EXPECT_EQ(test::read_file(staging_ / "a" / "b" / "c.txt"), "c");

  // "MZ client" has 9 bytes, values.bin 300000 and c.txt 1. The running count goes 9, 300009,
  // 300010, and the empty file repeats 300010 because it gets a report but adds nothing. The two
  // folders get no report.
  const std::uint64_t total = 9 + 300000 + 1;
  EXPECT_EQ(reports_, (std::vector<Report>{{SetupStage::verifying, 0, 0},
                                           {SetupStage::extracting, 9, total},
                                           {SetupStage::extracting, 300009, total},
                                           {SetupStage::extracting, 300010, total},
                                           {SetupStage::extracting, 300010, total}}));
}

TEST_F(ExtractionTest, UnsafeNamesAndLinksWriteNothingOutsideTheStagingFolder) {
  // The explicit length 3 keeps the NUL inside the name; a plain literal would end at "a". Names
  // such as "a/../b" are refused although they would resolve to a place inside the folder.
  const std::vector<std::string> names = {
      "",   std::string("a\0b", 3), "/etc/x", "\\x", "C:x", "a:b", "a/../b", "..", "...", "a/b.", "a./b", "a /b",
      "./", "../escaped.txt"};
  for (const std::string& name : names) {
    // Makes sure that the first.txt found below was written in this round and not for the previous
    // name.
    std::filesystem::remove_all(staging_);
    // A harmless first entry, so the refusal happens mid-archive.
    write_archive({{"first.txt", "1"}, {name, "payload"}});
    const Result<void> result = extract();
    ASSERT_FALSE(result) << testing::PrintToString(name);
    EXPECT_EQ(result.error(), SetupError(SetupErrorKind::archive_unsafe_path)) << testing::PrintToString(name);
    // The listing starts one level above the staging folder, so a file written through
    // "../escaped.txt" would appear in it.
    EXPECT_EQ(tree(), (std::set<std::string>{"release.zip", ".staging", ".staging/first.txt"}))
        << testing::PrintToString(name);
  }

  // A Unix symbolic link (mode 0120777), whatever its name; a Windows entry with the same
  // attribute bits is not a link.
  write_archive({{"link", "/etc/passwd", 3, 0120777u << 16}});
  // The two archives carry the same attribute bits and differ in the third value, 3 here and 0
  // below; only the first is taken for a link.
  ASSERT_EQ(extract().error(), SetupError(SetupErrorKind::archive_unsafe_path));
  write_archive({{"not-a-link", "x", 0, 0120777u << 16}});
  EXPECT_TRUE(extract());
}

TEST_F(ExtractionTest, EntryCountAndDeclaredSizeAreCheckedBeforeWriting) {
  // At most 3 entries and 100 declared bytes. Both limits are inclusive: 60 + 40 = 100 passes, 60
  // + 41 = 101 does not.
  const ExtractionLimits limits{3, 100};
  const struct {
    const char* name;
    std::vector<ZipTestEntry> entries;
    bool accepted;
  } cases[] = {
      {"three entries", {{"a", "1"}, {"b", "2"}, {"c/", ""}}, true},
      {"four entries", {{"a", "1"}, {"b", "2"}, {"c", "3"}, {"d", "4"}}, false},
      {"exactly the size limit", {{"a", std::string(60, 'a')}, {"b", std::string(40, 'b')}}, true},
      {"one byte over", {{"a", std::string(60, 'a')}, {"b", std::string(41, 'b')}}, false},
  };
  for (const auto& c : cases) {
    // Made anew in each round, since every extraction here, accepted or refused, is expected to
    // remove it.
    std::filesystem::create_directories(staging_ / "stray");
    test::write_file(staging_ / "stray" / "old.txt", "left over");
    write_archive(c.entries);
    const Result<void> result = extract(limits);
    if (c.accepted) {
      EXPECT_TRUE(result) << c.name;
      EXPECT_FALSE(std::filesystem::exists(staging_ / "stray")) << c.name;
    } else {
      ASSERT_FALSE(result) << c.name;
      EXPECT_EQ(result.error(), SetupError(SetupErrorKind::archive_too_large)) << c.name;
      // The old staging folder is gone, the new one was never made.
      EXPECT_FALSE(std::filesystem::exists(staging_)) << c.name;
    }
  }
}

TEST_F(ExtractionTest, BrokenEntriesAreArchiveInvalidAndKeepWhatWasWritten) {
  const struct {
    const char* name;
    ZipTestEntry entry;
  } cases[] = {
      {"crc mismatch", {"data.bin", std::string(1000, 'd'), 0, 0, 0x0800, 0, 0x12345678u}},
      {"encrypted", {"data.bin", "secret", 0, 0, 0x0801}},
      {"unsupported method", {"data.bin", "x", 0, 0, 0x0800, 12}},
  };
  for (const auto& c : cases) {
    write_archive({{"first.txt", "1"}, c.entry});
    const Result<void> result = extract();
    ASSERT_FALSE(result) << c.name;
    // Only the kind is compared, because the detail text may differ between these causes.
    EXPECT_EQ(result.error().kind(), SetupErrorKind::archive_invalid) << c.name;
    EXPECT_EQ(test::read_file(staging_ / "first.txt"), "1") << c.name;
  }
  // The file whose CRC failed stays with the blocks that came before the failing read; the
  // reader never hands over the block that ends a bad entry.
  const std::string data(600000, 'd');
  // The data has to be large enough for the reader to hand over at least one block before the read
  // that fails; otherwise the file would be empty and the size check below would fail.
  write_archive({{"data.bin", data, 0, 0, 0x0800, 0, 0x12345678u}});
  ASSERT_EQ(extract().error().kind(), SetupErrorKind::archive_invalid);
  const std::string written = test::read_file(staging_ / "data.bin");
  EXPECT_GT(written.size(), 0u);
  EXPECT_LT(written.size(), data.size());
  // What is on disk must be an exact prefix of the data, not merely shorter.
  EXPECT_EQ(written, data.substr(0, written.size()));
}

TEST_F(ExtractionTest, StopIsNoticedBeforeEachEntry) {
  write_archive({{"a.txt", "a"}, {"b.txt", "b"}, {"c.txt", "c"}});
  // The callback answers no before a.txt and b.txt and yes before c.txt, so two files are written
  // and stay in place after the cancellation.
  const Result<void> result = extract({}, 2);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), SetupError(SetupErrorKind::cancelled));
  EXPECT_EQ(tree(), (std::set<std::string>{"release.zip", ".staging", ".staging/a.txt", ".staging/b.txt"}));
}

TEST_F(ExtractionTest, ArchiveThatIsNoZipOrIsMissing) {
  test::write_file(archive_, "not a zip at all");
  EXPECT_EQ(extract().error().kind(), SetupErrorKind::archive_invalid);
  // A missing file is a fault of the file system, not of the archive, so the kind differs from the
  // one above.
  std::filesystem::remove(archive_);
  EXPECT_EQ(extract().error().kind(), SetupErrorKind::file_system);
}

TEST_F(ExtractionTest, DuplicateNamesWriteTheLaterDataOnce) {
  write_archive({{"same.txt", "first"}, {"other.txt", "o"}, {"same.txt", "second"}});
  ASSERT_TRUE(extract());
  EXPECT_EQ(test::read_file(staging_ / "same.txt"), "second");
  EXPECT_EQ(reports_.size(), 3u);  // verifying, then one report per distinct file
}

}  // namespace
}  // namespace setup
