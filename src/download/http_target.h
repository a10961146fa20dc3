#pragma once

#include <cstdint>
#include <string>

#include "common/setup_error.h"
#include "url/url.h"

namespace setup {

// Where a GET for a parsed address goes, in the pieces the platform's client takes.
struct HttpTarget {
  bool secure = false;
  std::string host;  // a name or an IP literal, IPv6 without brackets
  std::uint16_t port = 0;
  std::string path;  // path and query exactly as serialized; the fragment never leaves
};

// Only http and https with a host can be fetched; anything else fails with network.
Result<HttpTarget> http_target(const Url& url);

}  // namespace setup
