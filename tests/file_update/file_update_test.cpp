#include "file_update/file_update.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "file_update/range_body.h"
#include "file_update/update_plan.h"
#include "support/host_file_store.h"
#include "support/sha256_hex.h"
#include "support/temp_folder.h"

namespace setup {
namespace {

using test::read_file;
using test::sha256_hex;
using test::TempFolder;
using test::write_file;

std::string raw_deflate(std::string_view data) {
  z_stream stream{};
  deflateInit2(&stream, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&stream, data.size()), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

struct Entry {
  std::string name;
  std::string data;
  bool deflate = true;
};

// A release: its archive (local headers and data only: an update never reads the central
// directory) and the file list that describes it.
struct Release {
  std::string archive;
  std::string list;
  std::string archive_sha256;
  std::map<std::string, std::pair<std::uint64_t, std::uint64_t>> spans;  // name: offset, span
};

Release make_release(const std::vector<Entry>& entries, std::string_view list_name_override = {}) {
  Release release;
  std::string records;
  const auto put = [&](std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) release.archive.push_back(static_cast<char>(value >> (8 * i)));
  };
  for (const Entry& entry : entries) {
    const std::string stored = entry.deflate ? raw_deflate(entry.data) : entry.data;
    const std::uint64_t offset = release.archive.size();
    put(0x04034b50, 4);
    put(20, 2);
    put(0x0800, 2);
    put(entry.deflate ? 8 : 0, 2);
    put(0, 4);
    put(crc32(0, reinterpret_cast<const Bytef*>(entry.data.data()), static_cast<uInt>(entry.data.size())), 4);
    put(stored.size(), 4);
    put(entry.data.size(), 4);
    put(entry.name.size(), 2);
    put(0, 2);
    release.archive += entry.name + stored;
    const std::uint64_t span = release.archive.size() - offset;
    release.spans[entry.name] = {offset, span};
    // A gap of a few bytes between entries, as a data descriptor would leave.
    release.archive += std::string(16, '\x55');
    const std::string listed =
        list_name_override.empty() || records.empty() ? entry.name : std::string(list_name_override);
    records += std::string(records.empty() ? "" : ",") + R"({"name":")" + listed + R"(","offset":)" +
               std::to_string(offset) + R"(,"span":)" + std::to_string(span) + R"(,"method":)" +
               (entry.deflate ? "8" : "0") + R"(,"size":)" + std::to_string(entry.data.size()) + R"(,"sha256":")" +
               sha256_hex(entry.data) + "\"}";
  }
  release.archive += "end of the archive";
  release.archive_sha256 = sha256_hex(release.archive);
  release.list =
      R"({"schema_version":1,"archive_sha256":")" + release.archive_sha256 + R"(","entries":[)" + records + "]}";
  return release;
}

// The release host: the list, and ranges of the archive, with what was asked for.
class ServedRelease final : public ReleaseFiles {
 public:
  explicit ServedRelease(const Release& release) : release_(release) {}

  std::vector<std::pair<std::uint64_t, std::uint64_t>> asked;
  std::optional<int> status;                 // instead of 206
  std::optional<std::string> content_range;  // instead of the right one
  std::optional<std::size_t> corrupt_at;     // an archive offset served wrong
  int length_change = 0;                     // bytes added to (or taken from) each body
  std::optional<std::uint64_t> stop_at;      // the archive offset whose serving asks for a stop
  bool* stop = nullptr;
  std::size_t piece = 7000;

  Result<std::vector<std::uint8_t>> fetch_file_list(std::size_t cap) override {
    if (release_.list.size() > cap) return fail(SetupErrorKind::manifest_invalid, "size");
    return std::vector<std::uint8_t>(release_.list.begin(), release_.list.end());
  }
  Result<RangeAnswer> send_range(std::uint64_t first, std::uint64_t last) override {
    asked.emplace_back(first, last);
    first_ = first;
    body_ = release_.archive.substr(first, last - first + 1);
    if (corrupt_at && *corrupt_at >= first && *corrupt_at <= last) body_[*corrupt_at - first] ^= 0x01;
    body_.resize(static_cast<std::size_t>(static_cast<std::int64_t>(body_.size()) + length_change), 'x');
    position_ = 0;
    return RangeAnswer{status.value_or(206),
                       content_range.value_or("bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
                                              std::to_string(release_.archive.size()))};
  }
  Result<std::size_t> read(std::span<std::uint8_t> buffer) override {
    const std::size_t count = std::min<std::size_t>({buffer.size(), body_.size() - position_, piece});
    std::copy_n(body_.data() + position_, count, buffer.data());
    position_ += count;
    if (stop && stop_at && first_ + position_ > *stop_at) *stop = true;
    return count;
  }

 private:
  const Release& release_;
  std::string body_;
  std::uint64_t first_ = 0;
  std::size_t position_ = 0;
};

std::map<std::string, std::string> tree_at(const std::filesystem::path& folder) {
  std::map<std::string, std::string> tree;
  for (const auto& item : std::filesystem::recursive_directory_iterator(folder)) {
    const std::string name = item.path().lexically_relative(folder).generic_string();
    tree[name + (item.is_directory() ? "/" : "")] = item.is_directory() ? "" : read_file(item.path());
  }
  return tree;
}

class StageByFiles : public ::testing::Test {
 protected:
  // 2.5.0 against an installed 2.4.0: "same" and the folder are unchanged, "changed" is
  // new, "damaged" kept its size but not its bytes, "gone" was deleted, "twin" has the
  // bytes of "changed" under another name, "empty" is empty.
  StageByFiles()
      : release_(make_release({
            {"Orvane Kell.exe", std::string(40000, 'x') + "exe 2.5.0"},
            {"data/", "", false},
            {"data/same.pak", std::string(30000, 's')},
            {"data/changed.pak", "new bytes of 2.5.0", false},
            {"data/damaged.pak", std::string(5000, 'd')},
            {"data/gone.pak", std::string(7000, 'g')},
            {"data/twin.pak", "new bytes of 2.5.0"},
            {"data/empty.txt", "", false},
        })) {
    std::filesystem::create_directories(app_ / "data");
    write_file(app_ / "Orvane Kell.exe", std::string(40000, 'x') + "exe 2.5.0");
    write_file(app_ / "data" / "same.pak", std::string(30000, 's'));
    write_file(app_ / "data" / "changed.pak", "old bytes");
    write_file(app_ / "data" / "damaged.pak", std::string(4999, 'd') + "D");
    write_file(app_ / "data" / "stale.pak", "only in 2.4.0");
  }

  Result<void> run(
      ServedRelease& served, const StopFn& stop = [] { return false; }) {
    const FileUpdate update{
        release_.archive.size(),    release_.archive_sha256, release_.list.size(), sha256_hex(release_.list), app_,
        folder_.path() / "staging", folder_.path() / "kept"};
    return stage_by_files(
        update, served, files_, [](SetupStage, std::uint64_t, std::uint64_t) {}, stop);
  }

  std::map<std::string, std::string> expected_tree() const {
    return {{"Orvane Kell.exe", std::string(40000, 'x') + "exe 2.5.0"},
            {"data/", ""},
            {"data/same.pak", std::string(30000, 's')},
            {"data/changed.pak", "new bytes of 2.5.0"},
            {"data/damaged.pak", std::string(5000, 'd')},
            {"data/gone.pak", std::string(7000, 'g')},
            {"data/twin.pak", "new bytes of 2.5.0"},
            {"data/empty.txt", ""}};
  }

  // Whether every byte asked for lies in the span of one of `names` or in a gap between
  // two of them.
  bool asked_only_for(const ServedRelease& served, std::vector<std::string> names) const {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> wanted;
    for (const auto& name : names) wanted.push_back(release_.spans.at(name));
    std::ranges::sort(wanted);
    for (const auto& [first, last] : served.asked) {
      const auto starts = std::ranges::find_if(wanted, [&](const auto& span) { return span.first == first; });
      const auto ends =
          std::ranges::find_if(wanted, [&](const auto& span) { return span.first + span.second - 1 == last; });
      if (starts == wanted.end() || ends == wanted.end() || ends < starts) return false;
    }
    return true;
  }

  TempFolder folder_{"file-update"};
  const std::filesystem::path app_ = folder_.path() / "app";
  Release release_;
  test::HostFileStore files_;
};

TEST_F(StageByFiles, FetchesOnlyWhatDiffersAndBuildsTheWholeTree) {
  ServedRelease served(release_);
  ASSERT_TRUE(run(served));
  EXPECT_EQ(tree_at(folder_.path() / "staging"), expected_tree());
  EXPECT_TRUE(asked_only_for(served, {"data/changed.pak", "data/damaged.pak", "data/gone.pak"}));
  // Neighbours share a request: three entries with gaps of 16 bytes between them.
  EXPECT_EQ(served.asked.size(), 1u);
  // The installed files are read, never changed.
  EXPECT_EQ(read_file(app_ / "data" / "changed.pak"), "old bytes");
  EXPECT_EQ(read_file(app_ / "data" / "stale.pak"), "only in 2.4.0");
  // Each fetched entry is kept once, under its digest, for a run that stops later.
  std::set<std::string> kept;
  for (const auto& item : std::filesystem::directory_iterator(folder_.path() / "kept")) {
    kept.insert(item.path().filename().string());
  }
  EXPECT_EQ(kept, (std::set<std::string>{sha256_hex("new bytes of 2.5.0"), sha256_hex(std::string(5000, 'd')),
                                         sha256_hex(std::string(7000, 'g'))}));
}

TEST_F(StageByFiles, AStoppedRunGoesOnEntryByEntry) {
  // Five entries to fetch, in one request; the stop comes as "data/damaged.pak" arrives.
  std::filesystem::remove(app_ / "data" / "same.pak");
  std::filesystem::remove(app_ / "Orvane Kell.exe");
  bool stop = false;
  ServedRelease first(release_);
  first.stop = &stop;
  first.stop_at = release_.spans.at("data/damaged.pak").first;
  first.piece = 50;
  const auto stopped = run(first, [&] { return stop; });
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().kind(), SetupErrorKind::cancelled);

  ServedRelease second(release_);
  ASSERT_TRUE(run(second));
  EXPECT_EQ(tree_at(folder_.path() / "staging"), expected_tree());
  EXPECT_TRUE(asked_only_for(second, {"data/damaged.pak", "data/gone.pak"}));
  ServedRelease third(release_);
  ASSERT_TRUE(run(third));
  EXPECT_TRUE(third.asked.empty());
}

TEST_F(StageByFiles, RefusesWhatItCannotTrust) {
  struct Case {
    std::string what;
    std::function<void(ServedRelease&)> set_up;
    SetupErrorKind kind;
  };
  const std::vector<Case> cases = {
      {"a 200 answer to a range", [](ServedRelease& s) { s.status = 200; }, SetupErrorKind::network},
      {"another Content-Range", [](ServedRelease& s) { s.content_range = "bytes 0-99/1000"; }, SetupErrorKind::network},
      {"no Content-Range", [](ServedRelease& s) { s.content_range = ""; }, SetupErrorKind::network},
      {"a body longer than its range", [](ServedRelease& s) { s.length_change = 1; }, SetupErrorKind::network},
      {"a body cut short", [](ServedRelease& s) { s.length_change = -1; }, SetupErrorKind::network},
      {"entry bytes changed on the way (the local CRC-32 tells)",
       [this](ServedRelease& s) { s.corrupt_at = release_.spans.at("data/changed.pak").first + 60; },
       SetupErrorKind::archive_invalid},
      {"a local header that names another entry",
       [this](ServedRelease& s) { s.corrupt_at = release_.spans.at("data/gone.pak").first + 31; },
       SetupErrorKind::archive_invalid},
      // Last: it changes the list for good.
      {"an archive whose entry differs from the list",
       [this](ServedRelease&) {
         const std::string listed = sha256_hex("new bytes of 2.5.0");
         release_.list.replace(release_.list.find(listed), listed.size(), std::string(64, 'e'));
       },
       SetupErrorKind::hash_mismatch},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(folder_.path() / "kept");  // what an earlier case kept
    ServedRelease served(release_);
    c.set_up(served);
    const auto result = run(served);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), c.kind) << result.error().text();
    // A fetched entry is kept only once its digest is the listed one.
    for (const auto& item : std::filesystem::directory_iterator(folder_.path() / "kept")) {
      const std::string name = item.path().filename().string();
      EXPECT_EQ(sha256_hex(read_file(item.path())), name);
    }
  }
}

TEST(FileListDocument, IsCheckedAgainstTheManifestBeforeItIsRead) {
  const Release release = make_release({{"a.txt", "aaa"}, {"A.TXT", "bbb"}});
  const Release hostile = make_release({{"a.txt", "aaa"}, {"b.txt", "bbb"}}, "../b.txt");
  TempFolder folder("file-update-list");
  test::HostFileStore files;
  struct Case {
    std::string what;
    const Release* release;
    std::uint64_t list_size;
    std::string list_sha256;
    SetupError error;
  };
  const std::vector<Case> cases = {
      {"another digest", &release, release.list.size(), std::string(64, '0'),
       SetupError(SetupErrorKind::hash_mismatch, "file list")},
      {"another size", &release, release.list.size() + 1, sha256_hex(release.list),
       SetupError(SetupErrorKind::size_mismatch, "file list")},
      {"a longer list than the manifest's", &release, release.list.size() - 1, sha256_hex(release.list),
       SetupError(SetupErrorKind::manifest_invalid, "size")},
      {"names Windows takes for one", &release, release.list.size(), sha256_hex(release.list),
       SetupError(SetupErrorKind::archive_invalid,
                  "file list names collide: \"a.txt\" and \"A.TXT\" are one file on Windows; the later replaces the "
                  "earlier")},
      {"a hostile name", &hostile, hostile.list.size(), sha256_hex(hostile.list),
       SetupError(SetupErrorKind::manifest_invalid, "file list entry 1 name")},
  };
  for (const Case& c : cases) {
    ServedRelease served(*c.release);
    const FileUpdate update{c.release->archive.size(), c.release->archive_sha256, c.list_size,           c.list_sha256,
                            folder.path() / "app",     folder.path() / "staging", folder.path() / "kept"};
    const auto result = stage_by_files(
        update, served, files, [](SetupStage, std::uint64_t, std::uint64_t) {}, [] { return false; });
    ASSERT_FALSE(result) << c.what;
    EXPECT_EQ(result.error(), c.error) << c.what;
    EXPECT_TRUE(served.asked.empty()) << c.what;
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "staging")) << c.what;
  }
}

TEST(PlanRanges, JoinsTheSmallestGapsWithinTheBudget) {
  // Spans of 100 KiB each: the budget is 3 * 100 KiB / 32 + 32 KiB = 42,368 bytes.
  const std::uint64_t k = 1024;
  // The gap of 1,000 bytes is joined first; the one of 41,369 no longer fits.
  std::vector<ListedEntry> entries = {
      {"a", 0, 100 * k}, {"b", 100 * k + 1000, 100 * k}, {"c", 200 * k + 42369, 100 * k}};
  std::vector<const ListedEntry*> pointers = {&entries[2], &entries[0], &entries[1]};
  const auto ranges = plan_ranges(pointers);
  ASSERT_EQ(ranges.size(), 2u);
  EXPECT_EQ(ranges[0].first, 0u);
  EXPECT_EQ(ranges[0].last, 200 * k + 1000 - 1);
  EXPECT_EQ(ranges[0].entries, (std::vector<const ListedEntry*>{&entries[0], &entries[1]}));
  EXPECT_EQ(ranges[1].first, 200 * k + 42369);
  // With the larger gap a byte shorter, both are joined.
  entries[2].offset = 200 * k + 42368;
  EXPECT_EQ(plan_ranges(pointers).size(), 1u);
  EXPECT_EQ(ranges[1].length(), 100 * k);
  EXPECT_EQ(joined_gap_budget(300 * k), 42368u);
  // Touching spans always share a request.
  entries[1].offset = 100 * k;
  entries[2].offset = 200 * k;
  EXPECT_EQ(plan_ranges(pointers).size(), 1u);
  EXPECT_TRUE(plan_ranges({}).empty());
}

}  // namespace
}  // namespace setup
