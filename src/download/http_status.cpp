#include "download/http_status.h"

#include <algorithm>
#include <array>
#include <limits>

#include "download/platform_codes.h"

namespace setup {
namespace {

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
  const std::size_t limit = cap_ == std::numeric_limits<std::size_t>::max() ? cap_ : cap_ + 1;
  if (size_ >= limit) return {};
  if (size_ == bytes_.size()) {
    bytes_.resize(std::min(limit, std::max(kInitialRoom, bytes_.size() * 2)));
  }
  return std::span<std::uint8_t>(bytes_).subspan(size_);
}

void CappedBody::commit(std::size_t count) { size_ += std::min(count, bytes_.size() - size_); }

Result<std::vector<std::uint8_t>> CappedBody::finish() && {
  if (size_ > cap_) return fail(SetupErrorKind::manifest_invalid, "size");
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
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

Result<void> check_body_end(std::uint64_t received, std::optional<std::uint64_t> announced) {
  if (announced && received < *announced) return fail(SetupErrorKind::network, "connection closed early");
  return {};
}

std::string read_failure_text(std::uint32_t code) {
  for (const ReadFailure& failure : kReadFailures) {
    if (failure.code == code) return std::string(failure.text);
  }
  return "read error " + std::to_string(code);
}

}  // namespace setup
