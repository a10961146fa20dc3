/*
 * Carries out the archive's GET through WinHTTP: send opens and sends a fresh request, and read
 * then draws the body from the one it kept.
 */
#include "download/archive_fetch_win.h"

#include <string>
#include <vector>

namespace setup {

Result<int> HttpArchiveFetch::send(std::optional<std::uint64_t> range_from) {
  auto request = TRY(HttpRequest::open(agent_, url_));
  std::vector<std::string> headers;
  if (range_from) headers.push_back("Range: bytes=" + std::to_string(*range_from) + "-");
  TRY(request.send(headers));
  // Stored only once the send has succeeded, so read never works on an unanswered request.
  request_.emplace(std::move(request));
  return request_->status();
}

Result<std::size_t> HttpArchiveFetch::read(std::span<std::uint8_t> buffer) {
  if (!request_) return fail(SetupErrorKind::network, "no request");
  return request_->read(buffer);
}

}  // namespace setup
