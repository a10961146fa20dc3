#pragma once

#include <optional>
#include <string_view>

#include "url/url.h"

namespace setup {

// The release channel folder given with --feed, turned into the address of
// its manifest; nullopt means refused. `release_host` is the build's release
// host name, already in the form the parser produces (lower case).
std::optional<Url> check_feed_url(std::string_view feed, std::string_view release_host);

// Equal host texts (both absent counts as equal) and equal effective ports;
// the schemes are not compared.
bool same_origin(const Url& a, const Url& b);

// Whether the archive address named by the signed manifest may be fetched:
// only from the manifest's own origin and scheme, over https, or over plain
// http on a loopback origin when `allow_loopback_http` is set.
bool check_archive_url(const Url& archive, const Url& manifest_url, bool allow_loopback_http);

}  // namespace setup
