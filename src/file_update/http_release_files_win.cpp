/*
 * Sends a release's HTTP requests and holds one ranged answer at a time for the reads that follow.
 */
#include "file_update/http_release_files_win.h"

#include <string>

namespace setup {

Result<std::vector<std::uint8_t>> HttpReleaseFiles::fetch_file_list(std::size_t cap) {
  return fetch_document(agent_, list_url_, cap);
}

Result<RangeAnswer> HttpReleaseFiles::send_range(std::uint64_t first, std::uint64_t last) {
  // Dropped first, so when opening or sending fails no request is held and read() fails instead of
  // continuing the earlier answer.
  request_.reset();
  auto request = TRY(HttpRequest::open(agent_, archive_url_));
  const std::string range = "Range: bytes=" + std::to_string(first) + "-" + std::to_string(last);
  TRY(request.send(std::span(&range, 1)));
  request_.emplace(std::move(request));
  return RangeAnswer{request_->status(), request_->content_range()};
}

Result<std::size_t> HttpReleaseFiles::read(std::span<std::uint8_t> buffer) {
  if (!request_) return fail(SetupErrorKind::network, "no request");
  return request_->read(buffer);
}

}  // namespace setup
