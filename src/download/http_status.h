#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/setup_error.h"

// How HTTP outcomes become the setup's errors. Kept apart from the WinHTTP calls so that
// every rule can be tested on any platform.
namespace setup {

// The error for an answer whose status the caller does not accept: network "http {status}".
std::unexpected<SetupError> http_status_error(int status);

// A document is only ever taken from a 200 answer: redirects are not followed and every
// other 2xx carries no usable document.
Result<void> check_document_status(int status);

// Collects a document body under its size cap. It offers room for one byte more than the
// cap, so a body of exactly the cap is told apart from a longer one without reading the
// rest of it.
class CappedBody {
 public:
  explicit CappedBody(std::size_t cap);

  // Where the next read goes; empty once cap + 1 bytes are in.
  std::span<std::uint8_t> room();
  // Records that `count` bytes (at most room().size()) were written into room().
  void commit(std::size_t count);
  bool full() const { return size_ > cap_; }

  // The body, or manifest_invalid "size" when more than the cap arrived.
  Result<std::vector<std::uint8_t>> finish() &&;

 private:
  std::size_t cap_;
  std::size_t size_ = 0;
  std::vector<std::uint8_t> bytes_;
};

// The body length a response announces, from its Content-Length text; nothing when the
// header is absent or not a plain decimal number, and nothing when the response has a
// Transfer-Encoding, which overrides Content-Length (RFC 9112 section 6.3).
std::optional<std::uint64_t> announced_body_length(std::optional<std::string_view> content_length,
                                                   std::optional<std::string_view> transfer_encoding);

// Whether a Content-Range header says exactly "bytes {first}-{last}/{complete}" (the unit
// in any letter case, RFC 9110 section 14.4): the one answer a single range may have.
bool content_range_is(std::optional<std::string_view> header, std::uint64_t first, std::uint64_t last,
                      std::uint64_t complete);

// At the clean end of a body: a body shorter than announced was cut off, which WinHTTP
// reports as an ordinary end (the peer's FIN) rather than as a failed read.
Result<void> check_body_end(std::uint64_t received, std::optional<std::uint64_t> announced);

// The short category text of a failed body read, from the Win32, Winsock or WinHTTP code.
std::string read_failure_text(std::uint32_t code);

}  // namespace setup
