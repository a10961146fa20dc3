/*
 * Fits the setup's HTTP client to the ArchiveFetch interface, keeping the request between calls so
 * that read continues the answer whose status send returned.
 */
#pragma once

#include <optional>

#include "download/archive_download.h"
#include "download/http_client_win.h"
#include "url/url.h"

namespace setup {

// The archive's GET through the setup's HTTP client.
class HttpArchiveFetch final : public ArchiveFetch {
 public:
  HttpArchiveFetch(HttpAgent& agent, Url url) : agent_(agent), url_(std::move(url)) {}

  Result<int> send(std::optional<std::uint64_t> range_from) override;
  Result<std::size_t> read(std::span<std::uint8_t> buffer) override;

 private:
  // Held by reference, so the agent must outlive this object.
  HttpAgent& agent_;
  const Url url_;
  std::optional<HttpRequest> request_;
};

}  // namespace setup
