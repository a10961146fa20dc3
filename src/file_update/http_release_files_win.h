#pragma once

#include <optional>

#include "download/http_client_win.h"
#include "file_update/release_files.h"
#include "url/url.h"

namespace setup {

// The file list and the archive's ranges through the setup's HTTP client: its roots, no
// redirects, no proxy.
class HttpReleaseFiles final : public ReleaseFiles {
 public:
  HttpReleaseFiles(HttpAgent& agent, Url list_url, Url archive_url)
      : agent_(agent), list_url_(std::move(list_url)), archive_url_(std::move(archive_url)) {}

  Result<std::vector<std::uint8_t>> fetch_file_list(std::size_t cap) override;
  Result<RangeAnswer> send_range(std::uint64_t first, std::uint64_t last) override;
  Result<std::size_t> read(std::span<std::uint8_t> buffer) override;

 private:
  HttpAgent& agent_;
  const Url list_url_;
  const Url archive_url_;
  std::optional<HttpRequest> request_;
};

}  // namespace setup
