// The download's rules over real files, against a scripted server.
#include "download/archive_download.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "crypto/sha256.h"
#include "support/host_file_store.h"
#include "support/sha256_hex.h"
#include "support/temp_folder.h"

namespace setup {
namespace {

using test::sha256_hex;

// A server that answers one GET with a status and a body, in pieces of at most `piece`
// bytes, optionally failing after `fail_after` body bytes.
class ScriptedFetch final : public ArchiveFetch {
 public:
  int status = 200;
  std::string body;
  std::size_t piece = 100000;
  // Counts body bytes, not reads, and takes effect on the read after that many have been
  // delivered.
  std::optional<std::size_t> fail_after;
  std::optional<SetupError> send_error;

  std::vector<std::optional<std::uint64_t>> sent;  // the range of each request
  std::uint64_t reach = 0;                         // the furthest body offset any read offered room up to

  // The range is recorded before a scripted error is returned, so sent also counts requests that
  // fail.
  Result<int> send(std::optional<std::uint64_t> range_from) override {
    sent.push_back(range_from);
    if (send_error) return std::unexpected(*send_error);
    return status;
  }
  Result<std::size_t> read(std::span<std::uint8_t> buffer) override {
    // Measured before the count is cut down, so reach shows how much the caller was ready to
    // accept, not how much it got.
    reach = std::max<std::uint64_t>(reach, position_ + buffer.size());
    if (fail_after && position_ >= *fail_after) return fail(SetupErrorKind::network, "connection reset");
    // At the end of the body the last term is 0, and a read of 0 bytes marks the end.
    std::size_t count = std::min({buffer.size(), piece, body.size() - position_});
    // Cuts the last piece short so the failure falls exactly at fail_after: with 350000 and pieces
    // of 100000, the fourth read gives 50000 and the fifth fails.
    if (fail_after) count = std::min(count, *fail_after - position_);
    std::copy_n(body.data() + position_, count, buffer.data());
    position_ += count;
    return count;
  }

 private:
  // Not reset by send, so one object can serve one body; a second download that needs data takes a
  // new ScriptedFetch.
  std::size_t position_ = 0;
};

// The generator is seeded anew with a constant on each call, so the same size always gives the
// same bytes.
std::string random_archive(std::size_t size) {
  std::mt19937 random(7);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

class ArchiveDownloadTest : public testing::Test {
 protected:
  // The expected length and digest always come from archive_bytes_. Tests therefore create bad
  // cases by changing what the server sends or what already lies on disk, never what is expected.
  // By default nothing asks the download to stop.
  Result<std::filesystem::path> download(
      ScriptedFetch& fetch, std::function<bool()> stop = [] { return false; }) {
    const ArchiveDownload archive{"2.4.0", archive_bytes_.size(), sha256_hex(archive_bytes_),
                                  temp_.path() / ".download"};
    return download_archive(
        archive, fetch, files_,
        [&](SetupStage s, std::uint64_t d, std::uint64_t t) {
          reports_.push_back({s, d, t});
        },
        stop);
  }
  void put_partial(const std::string& bytes) {
    std::filesystem::create_directories(partial_.parent_path());
    test::write_file(partial_, bytes);
  }
  // No file and an empty file are different outcomes here: nullopt means the partial was deleted
  // or never made.
  std::optional<std::string> partial() const {
    if (!std::filesystem::exists(partial_)) return std::nullopt;
    return test::read_file(partial_);
  }

  struct Report {
    SetupStage stage;
    std::uint64_t done;
    std::uint64_t total;
  };

  // Members are initialised in this order, and partial_ is built from temp_.path(), so temp_ has
  // to stay above it.
  test::TempFolder temp_{"download-test"};
  test::HostFileStore files_;
  const std::string archive_bytes_ = random_archive(700000);
  const std::filesystem::path partial_ = temp_.path() / ".download" / "OrvaneKell-2.4.0-win-x64.zip.partial";
  std::vector<Report> reports_;
};

TEST_F(ArchiveDownloadTest, FreshDownloadAsksForNoRangeAndReportsEveryBlock) {
  ScriptedFetch fetch;
  fetch.body = archive_bytes_;
  const auto path = download(fetch);
  ASSERT_TRUE(path) << path.error().text();
  EXPECT_EQ(*path, partial_);
  // One request with no range: without a partial there is nothing to resume.
  EXPECT_EQ(fetch.sent, (std::vector<std::optional<std::uint64_t>>{std::nullopt}));
  EXPECT_EQ(partial(), archive_bytes_);
  ASSERT_EQ(reports_.size(), 7u);  // 700000 bytes in pieces of 100000
  for (const Report& report : reports_) {
    EXPECT_EQ(report.stage, SetupStage::downloading);
    EXPECT_EQ(report.total, archive_bytes_.size());
  }
  EXPECT_EQ(reports_.back().done, archive_bytes_.size());
  // Room is never offered for more than one byte beyond the archive.
  EXPECT_EQ(fetch.reach, archive_bytes_.size() + 1);
}

TEST_F(ArchiveDownloadTest, APrefixIsResumedOrStartedOverByTheAnswer) {
  const struct {
    const char* name;
    int status;
    std::string body;
    std::optional<SetupError> error;
    std::optional<std::string> partial_after;
  } cases[] = {
      {"206 appends", 206, archive_bytes_.substr(1000), std::nullopt, archive_bytes_},
      {"200 starts over", 200, archive_bytes_, std::nullopt, archive_bytes_},
      {"416 leaves the prefix", 416, "", SetupError(SetupErrorKind::network, "http 416"),
       archive_bytes_.substr(0, 1000)},
      {"503 leaves the prefix", 503, "busy", SetupError(SetupErrorKind::network, "http 503"),
       archive_bytes_.substr(0, 1000)},
      {"204 is not a body", 204, "", SetupError(SetupErrorKind::network, "http 204"), archive_bytes_.substr(0, 1000)},
      {"302 is not followed", 302, "", SetupError(SetupErrorKind::network, "http 302"), archive_bytes_.substr(0, 1000)},
  };
  for (const auto& c : cases) {
    // Written afresh for each case, since an earlier one may have completed the file, and a
    // complete partial would send no request at all.
    put_partial(archive_bytes_.substr(0, 1000));
    ScriptedFetch fetch;
    fetch.status = c.status;
    fetch.body = c.body;
    const auto path = download(fetch);
    // The range starts at the length of the prefix, the offset of the first byte still wanted,
    // whatever the server then answers.
    EXPECT_EQ(fetch.sent, (std::vector<std::optional<std::uint64_t>>{1000})) << c.name;
    if (c.error) {
      ASSERT_FALSE(path) << c.name;
      EXPECT_EQ(path.error(), *c.error) << c.name;
    } else {
      EXPECT_TRUE(path) << c.name << ": " << path.error().text();
    }
    // Checked after success and failure alike: a refused answer must not cost the user the 1000
    // bytes already there.
    EXPECT_EQ(partial(), c.partial_after) << c.name;
  }
}

TEST_F(ArchiveDownloadTest, APartialOfTheWholeLengthNeedsNoRequest) {
  put_partial(archive_bytes_);
  ScriptedFetch fetch;
  ASSERT_TRUE(download(fetch));
  EXPECT_TRUE(fetch.sent.empty());
  EXPECT_TRUE(reports_.empty());

  // The same length with a wrong last byte: refused, deleted, and the next run starts at 0.
  std::string damaged = archive_bytes_;
  // Flipping one bit keeps the length, so only the digest can show the damage.
  damaged.back() ^= 1;
  put_partial(damaged);
  const auto path = download(fetch);
  ASSERT_FALSE(path);
  EXPECT_EQ(path.error(), SetupError(SetupErrorKind::hash_mismatch));
  EXPECT_EQ(partial(), std::nullopt);
  // The same fetch served both runs and was still never asked: a bad digest ends the run with an
  // error and does not start a new download by itself.
  EXPECT_TRUE(fetch.sent.empty());
  ScriptedFetch next;
  next.body = archive_bytes_;
  ASSERT_TRUE(download(next));
  EXPECT_EQ(next.sent, (std::vector<std::optional<std::uint64_t>>{std::nullopt}));
}

TEST_F(ArchiveDownloadTest, APartialLongerThanTheArchiveIsDeletedFirst) {
  // Five bytes too long, so it can be no prefix of the archive, and the request below must carry
  // no range.
  put_partial(archive_bytes_ + "extra");
  ScriptedFetch fetch;
  fetch.body = archive_bytes_;
  ASSERT_TRUE(download(fetch));
  EXPECT_EQ(fetch.sent, (std::vector<std::optional<std::uint64_t>>{std::nullopt}));
  EXPECT_EQ(partial(), archive_bytes_);
}

TEST_F(ArchiveDownloadTest, AnswersThatCannotBeUsed) {
  const struct {
    const char* name;
    int status;
    std::string body;
    std::optional<std::size_t> fail_after;
    SetupError error;
    std::optional<std::string> partial_after;
  } cases[] = {
      {"206 without a range", 206, archive_bytes_, std::nullopt, SetupError(SetupErrorKind::network, "http 206"),
       std::nullopt},
      {"one byte too many", 200, archive_bytes_ + "x", std::nullopt, SetupError(SetupErrorKind::size_mismatch),
       std::nullopt},
      {"a block too many", 200, archive_bytes_ + std::string(300000, 'x'), std::nullopt,
       SetupError(SetupErrorKind::size_mismatch), std::nullopt},
      {"ends early", 200, archive_bytes_.substr(0, 350000), std::nullopt,
       SetupError(SetupErrorKind::network, "incomplete"), archive_bytes_.substr(0, 350000)},
      {"reset half way", 200, archive_bytes_, 350000, SetupError(SetupErrorKind::network, "connection reset"),
       archive_bytes_.substr(0, 350000)},
  };
  for (const auto& c : cases) {
    // Each case starts without a partial, so its request has no range and whatever lies on disk
    // afterwards came from that case's answer.
    std::filesystem::remove_all(partial_.parent_path());
    ScriptedFetch fetch;
    fetch.status = c.status;
    fetch.body = c.body;
    fetch.fail_after = c.fail_after;
    const auto path = download(fetch);
    ASSERT_FALSE(path) << c.name;
    EXPECT_EQ(path.error(), c.error) << c.name;
    // Too much data deletes the partial, since its content cannot be right. A body that breaks off
    // keeps it, since the bytes so far may still be a good prefix.
    EXPECT_EQ(partial(), c.partial_after) << c.name;
    EXPECT_LE(fetch.reach, archive_bytes_.size() + 1) << c.name;
  }

  // The half that stayed is where the next run goes on.
  ScriptedFetch resume;
  // Relies on the last case in the table having left 350000 bytes; another case placed after it
  // would change the offset expected here.
  resume.status = 206;
  resume.body = archive_bytes_.substr(350000);
  ASSERT_TRUE(download(resume));
  EXPECT_EQ(resume.sent, (std::vector<std::optional<std::uint64_t>>{350000}));
  EXPECT_EQ(partial(), archive_bytes_);
}

TEST_F(ArchiveDownloadTest, StopKeepsEveryBlockWritten) {
  ScriptedFetch fetch;
  fetch.body = archive_bytes_;
  int reads = 0;
  // True on the fourth call only, so the download has to act on the first true it gets. Three
  // pieces of 100000 are on disk by then, which gives the 300000 bytes expected below.
  const auto path = download(fetch, [&] { return reads++ == 3; });
  ASSERT_FALSE(path);
  EXPECT_EQ(path.error(), SetupError(SetupErrorKind::cancelled));
  EXPECT_EQ(partial(), archive_bytes_.substr(0, 300000));
}

TEST_F(ArchiveDownloadTest, TransportFailureBeforeAnswerTouchesNothing) {
  put_partial(archive_bytes_.substr(0, 10));
  ScriptedFetch fetch;
  // The error comes from send, before there is a status, so the download has no ground yet to
  // append to the prefix or to drop it.
  fetch.send_error = SetupError(SetupErrorKind::network, "timed out");
  EXPECT_EQ(download(fetch).error(), SetupError(SetupErrorKind::network, "timed out"));
  EXPECT_EQ(partial(), archive_bytes_.substr(0, 10));
}

TEST_F(ArchiveDownloadTest, OtherVersionsPartialsAreLeftAlone) {
  // Same folder and name pattern but another version number, so a clean-up by folder or by
  // extension would be caught.
  const std::filesystem::path old = temp_.path() / ".download" / "OrvaneKell-2.3.0-win-x64.zip.partial";
  std::filesystem::create_directories(old.parent_path());
  test::write_file(old, "old prefix");
  ScriptedFetch fetch;
  fetch.body = archive_bytes_;
  ASSERT_TRUE(download(fetch));
  EXPECT_EQ(test::read_file(old), "old prefix");
}

TEST(VerifyArchiveTest, LengthThenExactDigest) {
  test::TempFolder temp("verify-test");
  test::HostFileStore files;
  const std::filesystem::path file = temp.path() / "a.partial";
  const std::string bytes = random_archive(1000);
  const std::string digest = sha256_hex(bytes);
  std::string upper = digest;
  // The cast to unsigned char is needed because toupper is undefined for negative values.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

  const struct {
    const char* name;
    std::string content;
    std::string digest;
    std::optional<SetupErrorKind> error;
  } cases[] = {
      {"match", bytes, digest, std::nullopt},
      {"one byte short", bytes.substr(0, 999), digest, SetupErrorKind::size_mismatch},
      {"last byte differs", bytes.substr(0, 999) + char(bytes.back() ^ 1), digest, SetupErrorKind::hash_mismatch},
      {"digest in upper case", bytes, upper, SetupErrorKind::hash_mismatch},
  };
  for (const auto& c : cases) {
    test::write_file(file, c.content);
    // A file one byte short has a wrong digest too, yet must report size_mismatch, which shows
    // that the length is judged first. The upper-case digest names the right hash but must still
    // fail, because the text is compared exactly.
    const Result<void> result = verify_archive(file, bytes.size(), c.digest, files);
    if (!c.error) {
      EXPECT_TRUE(result) << c.name;
      EXPECT_TRUE(std::filesystem::exists(file)) << c.name;
    } else {
      ASSERT_FALSE(result) << c.name;
      EXPECT_EQ(result.error(), SetupError(*c.error)) << c.name;
      // A refused file is deleted by verify_archive itself, so the next case has to write it
      // again.
      EXPECT_FALSE(std::filesystem::exists(file)) << c.name;
    }
  }
  // The last case was refused and its file is already gone; remove returns false for a missing
  // path and does not throw.
  std::filesystem::remove(file);
  // A file that is not there is a file_system error, kept apart from one with the wrong length.
  EXPECT_EQ(verify_archive(file, 1000, digest, files).error().kind(), SetupErrorKind::file_system);
}

}  // namespace
}  // namespace setup
