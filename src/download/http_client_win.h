#pragma once

#include <windows.h>
#include <winhttp.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/scoped_resource_win.h"
#include "common/setup_error.h"
#include "download/tls_trust_win.h"
#include "url/url.h"

namespace setup {

// Timeouts of a client. The product always uses these defaults; tests shorten them.
struct HttpSettings {
  // Establishing the TCP connection; name resolution has a bound of the same length.
  std::chrono::milliseconds connect_timeout{15'000};
  // Every single socket read, head and body alike: a stall this long fails the read, a slow
  // but moving transfer never does. There is no deadline for a request as a whole.
  std::chrono::milliseconds read_timeout{60'000};
};

// One WinHTTP handle, closed once.
using InternetHandle = Owned<NullEmptyTraits<HINTERNET, &::WinHttpCloseHandle>>;

// One HTTP client: a WinHTTP session with its own connection pool, direct connections only
// (no proxy from the environment or the system, no automatic proxy), no redirects, no
// cookies, no authentication, no content decoding, and TLS trust limited to its roots.
// Not for use by two threads at once.
class HttpAgent {
 public:
  HttpAgent(HttpAgent&&) noexcept = default;
  HttpAgent& operator=(HttpAgent&&) noexcept = default;

 private:
  friend class HttpRequest;
  friend HttpAgent make_http_agent(std::string_view, Result<std::shared_ptr<const TrustedRoots>>, const HttpSettings&);
  HttpAgent() = default;

  InternetHandle session_;
  std::shared_ptr<const TrustedRoots> roots_;
  // Why this client cannot send anything; every request made through it fails with it.
  std::optional<SetupError> unusable_;
};

// The client of the setup: the given user agent, the roots compiled into the build and
// the default timeouts. It never fails here; a client that could not be set up fails
// every request with network and the reason.
HttpAgent make_http_agent(std::string_view user_agent);
HttpAgent make_http_agent(std::string_view user_agent, Result<std::shared_ptr<const TrustedRoots>> roots,
                          const HttpSettings& settings = {});

// One GET. Every request carries Host, the agent's User-Agent and "Accept: */*"; WinHTTP
// adds "Connection: Keep-Alive" for the connection pool on its own.
class HttpRequest {
 public:
  // Prepares the request; nothing is sent yet. Fails with network for an address WinHTTP
  // cannot fetch or an agent that is unusable.
  static Result<HttpRequest> open(HttpAgent& agent, const Url& url);

  HttpRequest(HttpRequest&&) noexcept;
  HttpRequest& operator=(HttpRequest&&) noexcept;
  ~HttpRequest();

  // Sends the request with `extra_headers` ("Name: value" each, such as a Range) and waits
  // for the response head. Failures before a response are network with the client's
  // description, or the reason the server's certificate was refused.
  Result<void> send(std::span<const std::string> extra_headers = {});

  // After a successful send: the status and the body length the response announces
  // (none without a plain Content-Length, or with a Transfer-Encoding).
  int status() const;
  std::optional<std::uint64_t> announced_length() const;
  // The Content-Range header's text, when the response has one.
  const std::optional<std::string>& content_range() const;

  // Reads the next part of the body into `buffer` (not empty); 0 at its end. A failed
  // read, and a body that ends short of its announced length, fail with network and a
  // short category text ("timed out", "connection reset", "connection closed early").
  Result<std::size_t> read(std::span<std::uint8_t> buffer);

 private:
  struct State;
  explicit HttpRequest(std::unique_ptr<State> state);

  // Address-stable: WinHTTP's status callback holds a pointer to it.
  std::unique_ptr<State> state_;
};

// Fetches a whole document of at most `cap` bytes into memory: only a 200 answer counts
// ("http {status}" otherwise), and a body longer than `cap` is manifest_invalid "size".
Result<std::vector<std::uint8_t>> fetch_document(HttpAgent& agent, const Url& url, std::size_t cap);

// The system's description of a WinHTTP or Winsock error, or "winhttp error {code}".
std::string winhttp_error_text(DWORD code);

}  // namespace setup
