// The choice between updating by files and the whole archive, over real files.
#include "pipeline/release_staging.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "crypto/sha256.h"
#include "support/host_file_store.h"
#include "support/sha256_hex.h"
#include "support/temp_folder.h"
#include "support/zip_builder.h"

namespace setup {
namespace {

using test::read_file;
using test::sha256_hex;
using test::write_file;

// The three constants depend on each other in this order: the archive contains this text, and the
// list holds the digests of both. Within one source file they are initialised from top to bottom,
// so they must not be reordered.
const std::string kClient = "client 2.5.0";
// One stored entry at offset 0: its span is the local header, the name and the bytes.
const std::string kArchive = [] {
  const auto bytes = test::make_zip({{"Orvane Kell.exe", kClient}});
  return std::string(bytes.begin(), bytes.end());
}();
// The span is 30 bytes of fixed local header, 15 for the entry's name and 12 for the content, 57
// in all. Method 0 means stored, so the size is the plain 12 bytes. A longer name or an extra
// field in the header would change the sum.
const std::string kList = R"({"schema_version":1,"archive_sha256":")" + sha256_hex(kArchive) +
                          R"(","entries":[{"name":"Orvane Kell.exe","offset":0,"span":)" +
                          std::to_string(30 + 15 + kClient.size()) + R"(,"method":0,"size":)" +
                          std::to_string(kClient.size()) + R"(,"sha256":")" + sha256_hex(kClient) + "\"}]}";

// The whole archive in one answer.
class WholeArchive final : public ArchiveFetch {
 public:
  int sent = 0;
  // Ignores the offset it is given and starts again from the first byte, which is what status 200
  // tells the caller.
  Result<int> send(std::optional<std::uint64_t>) override {
    ++sent;
    position_ = 0;
    return 200;
  }
  Result<std::size_t> read(std::span<std::uint8_t> buffer) override {
    // The position never passes the end of the archive, so the subtraction cannot wrap. Once all
    // is read the count is 0, which marks the end.
    const std::size_t count = std::min(buffer.size(), kArchive.size() - position_);
    std::copy_n(kArchive.data() + position_, count, buffer.data());
    position_ += count;
    return count;
  }

 private:
  std::size_t position_ = 0;
};

// The list and ranges, or the error each request ends with.
class Files final : public ReleaseFiles {
 public:
  // When set, fetch_file_list returns it in place of the list; send_range does not look at it.
  std::optional<SetupError> error;
  // Counts list and range requests together, and before the error is considered, so a failed
  // request counts too.
  int asked = 0;
  Result<std::vector<std::uint8_t>> fetch_file_list(std::size_t) override {
    ++asked;
    if (error) return std::unexpected(*error);
    return std::vector<std::uint8_t>(kList.begin(), kList.end());
  }
  Result<RangeAnswer> send_range(std::uint64_t first, std::uint64_t last) override {
    ++asked;
    // Both ends of the range are inclusive, hence the + 1: bytes 0 to 56 are 57 bytes. A new
    // request replaces whatever was left unread of the previous one.
    body_ = kArchive.substr(first, last - first + 1);
    return RangeAnswer{
        206, "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" + std::to_string(kArchive.size())};
  }
  Result<std::size_t> read(std::span<std::uint8_t> buffer) override {
    // Hands out the front of the body and removes it, so repeated reads walk through the range and
    // then return 0.
    const std::size_t count = std::min(buffer.size(), body_.size());
    std::copy_n(body_.data(), count, buffer.data());
    body_.erase(0, count);
    return count;
  }

 private:
  std::string body_;
};

TEST(StageRelease, UpdatesByFilesOnlyWhereItCanAndSaysWhyNot) {
  struct Case {
    std::string what;
    bool installed;
    bool list;
    std::string refusal;
    std::optional<SetupError> files_error;
    std::vector<std::string> log;
    bool whole_archive;
  };
  const SetupError reset(SetupErrorKind::network, "connection reset");
  // The log separates the two reasons for taking the whole archive. A first install or a release
  // without a list is ordinary and logs nothing; a list that was refused or an attempt that failed
  // leaves one line with the reason.
  const std::vector<Case> cases = {
      {"an update by files", true, true, "", std::nullopt, {}, false},
      {"a first install", false, true, "", std::nullopt, {}, true},
      {"a release without a list", true, false, "", std::nullopt, {}, true},
      {"a list the manifest names badly",
       true,
       false,
       "unsafe files_url",
       std::nullopt,
       {"update by files abandoned: unsafe files_url"},
       true},
      {"a failure on the way",
       true,
       true,
       "",
       reset,
       {"update by files abandoned: error.setup.network (connection reset)"},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempFolder folder("release-staging");
    test::HostFileStore files;
    const InstallLayout layout = layout_for_root(folder.path());
    // An existing program file is what sets an update apart from a first install here. Its old
    // text is as long as the new one, 12 bytes, so size alone cannot show that it changed.
    if (c.installed) {
      std::filesystem::create_directories(layout.app_dir);
      write_file(layout.app_dir / "Orvane Kell.exe", "client 2.4.0");
    }
    ReleaseManifest manifest{"2.5.0", *parse_url("https://localhost/a.zip"), sha256_hex(kArchive), kArchive.size(), {},
                             {}};
    // Digest and size describe exactly the list that Files serves.
    if (c.list)
      manifest.file_list =
          FileListReference{*parse_url("https://localhost/a.files.json"), sha256_hex(kList), kList.size()};
    manifest.file_list_refusal = c.refusal;
    WholeArchive archive;
    Files release;
    release.error = c.files_error;
    std::vector<std::string> log;
    const auto staged = stage_release(
        manifest, layout, {archive, release}, files, [&](std::string_view line) { log.emplace_back(line); },
        [](SetupStage, std::uint64_t, std::uint64_t) {}, [] { return false; });
    // Fatal, since the lines below read through the result.
    ASSERT_TRUE(staged) << staged.error().text();
    // Whichever way was taken, the staged file must be the same.
    EXPECT_EQ(read_file(layout.staging_dir / "Orvane Kell.exe"), kClient);
    EXPECT_EQ(log, c.log);
    EXPECT_EQ(archive.sent, c.whole_archive ? 1 : 0);
    // In the failure case both counters move: the list is asked for first, then the archive is
    // sent once.
    EXPECT_EQ(release.asked > 0, c.installed && c.list);
    // The folder is reported even when no file was ever asked for.
    EXPECT_EQ(staged->kept_entries, layout.download_dir / "files");
  }
}

TEST(StageRelease, AStopOnTheWayEndsTheRun) {
  test::TempFolder folder("release-staging");
  test::HostFileStore files;
  const InstallLayout layout = layout_for_root(folder.path());
  std::filesystem::create_directories(layout.app_dir);
  ReleaseManifest manifest{"2.5.0", *parse_url("https://localhost/a.zip"), sha256_hex(kArchive), kArchive.size(), {},
                           {}};
  manifest.file_list = FileListReference{*parse_url("https://localhost/a.files.json"), sha256_hex(kList), kList.size()};
  WholeArchive archive;
  Files release;
  // Same course as the failed update above, but with the kind cancelled. That kind must not fall
  // back to the whole archive: the error is passed on, nothing is logged and no archive request is
  // sent.
  release.error = SetupError(SetupErrorKind::cancelled);
  std::vector<std::string> log;
  const auto staged = stage_release(
      manifest, layout, {archive, release}, files, [&](std::string_view line) { log.emplace_back(line); },
      [](SetupStage, std::uint64_t, std::uint64_t) {}, [] { return false; });
  ASSERT_FALSE(staged);
  EXPECT_EQ(staged.error().kind(), SetupErrorKind::cancelled);
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(archive.sent, 0);
}

}  // namespace
}  // namespace setup
