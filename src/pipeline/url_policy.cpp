#include "pipeline/url_policy.h"

#include <string>

namespace setup {
namespace {

constexpr std::string_view kManifestReference = "win-x64/latest.json";

// User information would be sent as credentials, and a query or fragment
// would let the same resource go by many names; none has a use here.
bool is_clean(const Url& url) { return url.username.empty() && url.password.empty() && !url.query && !url.fragment; }

std::optional<uint16_t> effective_port(const Url& url) { return url.port ? url.port : default_port(url.scheme); }

bool is_loopback_host(const std::optional<std::string>& host) {
  return host == "127.0.0.1" || host == "localhost" || host == "[::1]";
}

}  // namespace

std::optional<Url> check_feed_url(std::string_view feed, std::string_view release_host) {
  std::optional<Url> url = parse_url(feed);
  if (!url || !is_clean(*url)) return std::nullopt;
  if (url->scheme != "https" || url->host != release_host || url->port) return std::nullopt;
  if (!url->path.starts_with("/patches/")) return std::nullopt;
  // Checked on the raw text: the parser would already have folded a ".."
  // segment away, and a feed that needs one is malformed whatever it lands on.
  if (feed.find("..") != std::string_view::npos) return std::nullopt;

  // The feed names a folder; without the final slash the reference would
  // replace its last segment instead of going inside it.
  std::optional<Url> base = url;
  if (!url->path.ends_with("/")) base = parse_url(url->href() + "/");
  if (!base) return std::nullopt;
  return parse_url(kManifestReference, &*base);
}

bool same_origin(const Url& a, const Url& b) { return a.host == b.host && effective_port(a) == effective_port(b); }

bool check_archive_url(const Url& archive, const Url& manifest_url, bool allow_loopback_http) {
  const bool clean = is_clean(archive);
  const bool same = same_origin(archive, manifest_url);
  const bool same_scheme = archive.scheme == manifest_url.scheme;
  if (archive.scheme == "https") return clean && same && same_scheme;
  if (!allow_loopback_http) return false;
  return archive.scheme == "http" && is_loopback_host(archive.host) && clean && same && same_scheme;
}

}  // namespace setup
