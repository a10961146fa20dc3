#include "download/http_status.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

namespace setup {

void PrintTo(const SetupError& error, std::ostream* out) { *out << error.text(); }

namespace {

TEST(DocumentStatusTest, OnlyTwoHundredIsADocument) {
  EXPECT_TRUE(check_document_status(200).has_value());
  for (const int status : {100, 201, 204, 206, 301, 302, 304, 307, 400, 404, 416, 500, 503}) {
    const auto result = check_document_status(status);
    ASSERT_FALSE(result.has_value()) << status;
    EXPECT_EQ(result.error(), SetupError(SetupErrorKind::network, "http " + std::to_string(status)));
  }
}

// Feeds `size` bytes to a CappedBody the way a reader does: into its room, at most
// `chunk` bytes per read, until the body ends or the room is gone. Reports how many bytes
// the reader was asked for, so a test sees that nothing past cap + 1 is read.
struct CapRun {
  Result<std::vector<std::uint8_t>> result;
  std::size_t taken = 0;
};

std::uint8_t pattern(std::size_t i) { return static_cast<std::uint8_t>(i * 131 + 7); }

CapRun run_capped(std::size_t cap, std::size_t size, std::size_t chunk) {
  CappedBody body(cap);
  std::size_t taken = 0;
  while (!body.full()) {
    const std::span<std::uint8_t> room = body.room();
    const std::size_t count = std::min({room.size(), chunk, size - taken});
    if (count == 0) break;
    for (std::size_t i = 0; i < count; ++i) room[i] = pattern(taken + i);
    body.commit(count);
    taken += count;
  }
  return {std::move(body).finish(), taken};
}

struct CapCase {
  std::size_t cap;
  std::size_t size;
  std::size_t chunk;
  bool accepted;
};

TEST(CappedBodyTest, AcceptsUpToTheCapAndReadsAtMostOneByteMore) {
  const CapCase cases[] = {
      {65536, 65536, 8192, true}, {65536, 65537, 8192, false},   {65536, 65535, 100000, true}, {4096, 4096, 1, true},
      {4096, 4097, 1, false},     {4096, 4097, 4097, false},     {4096, 0, 4096, true},        {0, 0, 10, true},
      {0, 1, 10, false},          {4096, 1 << 20, 65536, false}, {100000, 99999, 7, true},
  };
  for (const CapCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "cap " << c.cap << " size " << c.size << " chunk " << c.chunk);
    const CapRun run = run_capped(c.cap, c.size, c.chunk);
    EXPECT_LE(run.taken, c.cap + 1);
    if (c.accepted) {
      ASSERT_TRUE(run.result.has_value());
      ASSERT_EQ(run.result->size(), c.size);
      for (std::size_t i = 0; i < c.size; ++i) ASSERT_EQ((*run.result)[i], pattern(i)) << i;
    } else {
      ASSERT_FALSE(run.result.has_value());
      EXPECT_EQ(run.result.error(), SetupError(SetupErrorKind::manifest_invalid, "size"));
      EXPECT_EQ(run.taken, c.cap + 1);
    }
  }
}

TEST(CappedBodyTest, CommitNeverCountsMoreThanTheRoomOffered) {
  CappedBody body(10);
  ASSERT_EQ(body.room().size(), 11u);
  body.commit(1000);
  EXPECT_TRUE(body.full());
  EXPECT_TRUE(body.room().empty());
  const auto result = std::move(body).finish();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().detail(), "size");
}

TEST(AnnouncedLengthTest, PlainDecimalContentLengthOnlyAndNeverWithTransferEncoding) {
  const struct {
    std::optional<std::string_view> header;
    std::optional<std::string_view> transfer_encoding;
    std::optional<std::uint64_t> expected;
  } cases[] = {
      {"0", std::nullopt, 0},
      {"65536", std::nullopt, 65536},
      {"000123", std::nullopt, 123},
      {"18446744073709551615", std::nullopt, 18446744073709551615ull},
      {"18446744073709551616", std::nullopt, std::nullopt},
      {"99999999999999999999", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
      {"-1", std::nullopt, std::nullopt},
      {"+5", std::nullopt, std::nullopt},
      {"12a", std::nullopt, std::nullopt},
      {"1 2", std::nullopt, std::nullopt},
      {"5, 5", std::nullopt, std::nullopt},
      {std::nullopt, std::nullopt, std::nullopt},
      {"4096", "chunked", std::nullopt},
      {"4096", "gzip, chunked", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(announced_body_length(c.header, c.transfer_encoding), c.expected)
        << c.header.value_or("(absent)") << " / " << c.transfer_encoding.value_or("(absent)");
  }
}

TEST(BodyEndTest, ABodyShorterThanAnnouncedWasCutOff) {
  const struct {
    std::uint64_t received;
    std::optional<std::uint64_t> announced;
    bool complete;
  } cases[] = {
      {0, 0, true},     {5000, 5000, true},      {4999, 5000, false},
      {0, 5000, false}, {0, std::nullopt, true}, {123, std::nullopt, true},
  };
  for (const auto& c : cases) {
    const auto result = check_body_end(c.received, c.announced);
    EXPECT_EQ(result.has_value(), c.complete) << c.received << " of " << c.announced.value_or(0);
    if (!c.complete) {
      EXPECT_EQ(result.error(), SetupError(SetupErrorKind::network, "connection closed early"));
    }
  }
}

TEST(ReadFailureTextTest, CategoriesForWindowsAndWineCodes) {
  const struct {
    std::uint32_t code;
    const char* text;
  } cases[] = {
      {10060, "timed out"},         // Wine: a stall past the receive timeout
      {12002, "timed out"},         // Windows: ERROR_WINHTTP_TIMEOUT
      {10054, "connection reset"},  // Wine: RST in the middle of the body
      {12030, "connection reset"},  // Windows: ERROR_WINHTTP_CONNECTION_ERROR
      {10053, "connection aborted"}, {12152, "invalid response"}, {8, "out of memory"},
      {0, "read error 0"},           {12029, "read error 12029"}, {4294967295u, "read error 4294967295"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_failure_text(c.code), c.text) << c.code;
}

TEST(ContentRange, MustNameExactlyTheRangeAskedFor) {
  struct Case {
    std::optional<std::string_view> header;
    bool accepted;
  };
  const Case cases[] = {
      {"bytes 10-19/100", true},   {"Bytes 10-19/100 ", true}, {std::nullopt, false},       {"bytes 10-19/*", false},
      {"bytes 10-20/100", false},  {"bytes 11-19/100", false}, {"bytes 10-19/101", false},  {"bytes */100", false},
      {"bytes 10-19/100x", false}, {"items 10-19/100", false}, {"bytes  10-19/100", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(content_range_is(c.header, 10, 19, 100), c.accepted) << c.header.value_or("(none)");
  }
}

}  // namespace
}  // namespace setup
