/*
 * Judges an HTTP answer from plain values: its status, header texts, byte counts and error codes.
 * For a document, the status is checked first, then CappedBody gathers the bytes through
 * alternating room and commit calls, and finish hands them over or rejects them. Numbers in
 * headers are parsed strictly, so malformed or overflowing text gives no value instead of a
 * partial one.
 */
#include "download/http_status.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>

#include "download/platform_codes.h"

namespace setup {
namespace {

// Takes a decimal number from the front of `text`.
std::optional<std::uint64_t> take_number(std::string_view& text) {
  std::uint64_t value = 0;
  // For an unsigned value from_chars accepts neither a sign nor leading spaces and reports
  // overflow as an error; in each case `text` stays as it was.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end == text.data()) return std::nullopt;
  text.remove_prefix(static_cast<std::size_t>(end - text.data()));
  return value;
}

bool take(std::string_view& text, std::string_view prefix) {
  if (!text.starts_with(prefix)) return false;
  text.remove_prefix(prefix.size());
  return true;
}

// First allocation of a document buffer; it doubles from there up to the cap.
constexpr std::size_t kInitialRoom = 16 * 1024;

struct ReadFailure {
  std::uint32_t code;
  std::string_view text;
};

// WinHTTP on Windows reports socket failures under its own codes; Wine passes the Winsock
// code through; both appear here.
using namespace platform_codes;
constexpr auto kReadFailures = std::to_array<ReadFailure>({
    {kErrorSemTimeout, "timed out"},
    {kErrorTimeout, "timed out"},
    {kWsaTimedOut, "timed out"},
    {kWinHttpTimeout, "timed out"},
    {kWsaNetReset, "connection reset"},
    {kWsaConnReset, "connection reset"},
    {kWinHttpConnectionError, "connection reset"},
    {kWsaConnAborted, "connection aborted"},
    {kWsaNetDown, "network down"},
    {kWsaNetUnreach, "network unreachable"},
    {kWinHttpOperationCancelled, "cancelled"},
    {kWinHttpInvalidServerResponse, "invalid response"},
    {kWinHttpChunkedEncodingHeaderSizeOverflow, "invalid response"},
    {kWinHttpResponseDrainOverflow, "invalid response"},
    {kErrorNotEnoughMemory, "out of memory"},
    {kErrorOutOfMemory, "out of memory"},
});

}  // namespace

std::unexpected<SetupError> http_status_error(int status) {
  return fail(SetupErrorKind::network, "http " + std::to_string(status));
}

Result<void> check_document_status(int status) {
  if (status != 200) return http_status_error(status);
  return {};
}

CappedBody::CappedBody(std::size_t cap) : cap_(cap) {}

std::span<std::uint8_t> CappedBody::room() {
  // The extra byte is what reveals a body over the cap. At the largest size_t the addition would
  // wrap to 0 and leave no room at all, so the cap itself is the limit there.
  const std::size_t limit = cap_ == std::numeric_limits<std::size_t>::max() ? cap_ : cap_ + 1;
  if (size_ >= limit) return {};
  if (size_ == bytes_.size()) {
    // bytes_.size() is the storage and size_ the part filled. With a cap of 20000 the storage is
    // first 16384 bytes, then 20001 rather than 32768. Growing may move the bytes, so a span from
    // an earlier call must not be used afterwards.
    bytes_.resize(std::min(limit, std::max(kInitialRoom, bytes_.size() * 2)));
  }
  return std::span<std::uint8_t>(bytes_).subspan(size_);
}

// Clamped so that size_ never passes the storage, which the subtraction here and the subspan in
// room() rely on.
void CappedBody::commit(std::size_t count) { size_ += std::min(count, bytes_.size() - size_); }

Result<std::vector<std::uint8_t>> CappedBody::finish() && {
  if (size_ > cap_) return fail(SetupErrorKind::manifest_invalid, "size");
  // Drops the storage that was offered but never filled.
  bytes_.resize(size_);
  return std::move(bytes_);
}

std::optional<std::uint64_t> announced_body_length(std::optional<std::string_view> content_length,
                                                   std::optional<std::string_view> transfer_encoding) {
  if (transfer_encoding || !content_length || content_length->empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : *content_length) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, since the product could wrap. With value 1844674407370955161 a
    // digit 5 still fits and gives the 64-bit maximum, while a digit 6 is refused.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

bool content_range_is(std::optional<std::string_view> header, std::uint64_t first, std::uint64_t last,
                      std::uint64_t complete) {
  if (!header) return false;
  std::string_view text = *header;
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  // The unit is case-insensitive (RFC 9110, section 14.1).
  if (text.size() < 6) return false;
  // Setting bit 0x20 turns an ASCII capital into its small letter: 'B' (0x42) becomes 'b' (0x62).
  for (std::size_t i = 0; i < 5; ++i) {
    if ((text[i] | 0x20) != "bytes"[i]) return false;
  }
  text.remove_prefix(5);
  if (!take(text, " ")) return false;
  const auto from = take_number(text);
  if (!from || !take(text, "-")) return false;
  const auto to = take_number(text);
  if (!to || !take(text, "/")) return false;
  const auto length = take_number(text);
  // Text left after the last number fails the match, and an unknown length written as "*" has
  // already failed as a number.
  return length && text.empty() && *from == first && *to == last && *length == complete;
}

Result<void> check_body_end(std::uint64_t received, std::optional<std::uint64_t> announced) {
  // Without an announced length there is nothing to compare, so the end is accepted as it comes.
  if (announced && received < *announced) return fail(SetupErrorKind::network, "connection closed early");
  return {};
}

std::string read_failure_text(std::uint32_t code) {
  for (const ReadFailure& failure : kReadFailures) {
    if (failure.code == code) return std::string(failure.text);
  }
  // A code outside the table keeps its number in the text, so it can still be looked up.
  return "read error " + std::to_string(code);
}

}  // namespace setup
