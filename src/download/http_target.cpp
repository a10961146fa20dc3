/*
 * Turns a parsed address into the pieces a GET needs, refusing other schemes and hosts that are
 * absent or empty before it fills anything in.
 */
#include "download/http_target.h"

namespace setup {

Result<HttpTarget> http_target(const Url& url) {
  if (url.scheme != "http" && url.scheme != "https") {
    return fail(SetupErrorKind::network, "unsupported scheme " + url.scheme);
  }
  if (!url.host || url.host->empty()) return fail(SetupErrorKind::network, "address without host");

  HttpTarget target;
  target.secure = url.scheme == "https";
  target.host = *url.host;
  // An IPv6 literal loses its brackets here: "[::1]" has five characters and becomes "::1".
  if (target.host.size() > 2 && target.host.front() == '[' && target.host.back() == ']') {
    target.host = target.host.substr(1, target.host.size() - 2);
  }
  target.port = url.port.value_or(*default_port(url.scheme));
  target.path = url.path.empty() ? "/" : url.path;
  if (url.query) target.path += "?" + *url.query;
  return target;
}

}  // namespace setup
