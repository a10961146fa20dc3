#include "download/http_client_win.h"

#include <algorithm>
#include <limits>

#include "common/panic.h"
#include "common/win_text_win.h"
#include "download/http_status.h"
#include "download/http_target.h"

namespace setup {
namespace {

constexpr DWORD kMaxReadChunk = 1u << 30;

std::unexpected<SetupError> transport_error(DWORD code) {
  return fail(SetupErrorKind::network, winhttp_error_text(code));
}

bool set_dword_option(HINTERNET handle, DWORD option, DWORD value) {
  return ::WinHttpSetOption(handle, option, &value, sizeof(value)) != FALSE;
}

int to_timeout(std::chrono::milliseconds value) {
  return static_cast<int>(
      std::clamp<std::chrono::milliseconds::rep>(value.count(), 1, std::numeric_limits<int>::max()));
}

// The session's settings. Any that does not take leaves the agent unusable rather than
// running with a setting the client promises not to have.
std::optional<SetupError> configure_session(HINTERNET session, const HttpSettings& settings) {
  // Name resolution, connection, no send limit (a request is a few hundred bytes), and
  // the per-read limit, which WinHTTP applies to every single socket receive. WinHTTP has
  // no switch for TCP no-delay; a request goes out in one write, so Nagle's algorithm
  // never holds part of it back.
  const int connect = to_timeout(settings.connect_timeout);
  if (!::WinHttpSetTimeouts(session, connect, connect, 0, to_timeout(settings.read_timeout))) {
    return transport_error(::GetLastError()).error();
  }
  if (!set_dword_option(session, WINHTTP_OPTION_REDIRECT_POLICY, WINHTTP_OPTION_REDIRECT_POLICY_NEVER)) {
    return transport_error(::GetLastError()).error();
  }
  return std::nullopt;
}

std::optional<std::string> query_header_text(HINTERNET request, DWORD info) {
  DWORD size = 0;
  ::WinHttpQueryHeaders(request, info, WINHTTP_HEADER_NAME_BY_INDEX, nullptr, &size, WINHTTP_NO_HEADER_INDEX);
  if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return std::nullopt;
  std::wstring text(size / sizeof(wchar_t), L'\0');
  if (!::WinHttpQueryHeaders(request, info, WINHTTP_HEADER_NAME_BY_INDEX, text.data(), &size,
                             WINHTTP_NO_HEADER_INDEX)) {
    return std::nullopt;
  }
  text.resize(size / sizeof(wchar_t));
  return from_wide(text);
}

}  // namespace

std::string winhttp_error_text(DWORD code) {
  return system_message(code, ::GetModuleHandleW(L"winhttp.dll")).value_or("winhttp error " + std::to_string(code));
}

HttpAgent make_http_agent(std::string_view user_agent) { return make_http_agent(user_agent, compiled_in_roots()); }

HttpAgent make_http_agent(std::string_view user_agent, Result<std::shared_ptr<const TrustedRoots>> roots,
                          const HttpSettings& settings) {
  HttpAgent agent;
  if (!roots) {
    agent.unusable_ = roots.error();
    return agent;
  }
  agent.roots_ = std::move(*roots);
  // NO_PROXY: neither proxy environment variables nor the system's proxy settings, and no
  // automatic proxy discovery, ever take part.
  agent.session_.reset(::WinHttpOpen(to_wide(user_agent).c_str(), WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                                     WINHTTP_NO_PROXY_BYPASS, 0));
  if (agent.session_.get() == nullptr) {
    agent.unusable_ = transport_error(::GetLastError()).error();
    return agent;
  }
  agent.unusable_ = configure_session(agent.session_.get(), settings);
  return agent;
}

struct HttpRequest::State {
  std::shared_ptr<const TrustedRoots> roots;
  HttpTarget target;
  std::wstring host;
  InternetHandle connection;
  InternetHandle request;
  // Set by the status callback.
  bool certificate_checked = false;
  std::optional<std::string_view> refused_certificate;
  DWORD secure_failure_flags = 0;
  // After a successful send.
  bool answered = false;
  int status = 0;
  std::optional<std::uint64_t> announced;
  std::optional<std::string> content_range;
  std::uint64_t received = 0;

  void check_server_certificate(HINTERNET handle) noexcept;
  static void CALLBACK on_status(HINTERNET handle, DWORD_PTR context, DWORD status, LPVOID info, DWORD length) noexcept;
};

// Runs after the TLS handshake (in which WinHTTP checked the name and the dates and
// ignored only the unknown issuer) and before the request line is written. Closing the
// handle here cancels the request on Windows; Wine writes the request line anyway, and
// send() then ends the request before anything of the answer is read.
void HttpRequest::State::check_server_certificate(HINTERNET handle) noexcept {
  if (!target.secure || refused_certificate) return;
  certificate_checked = true;
  PCCERT_CONTEXT certificate = nullptr;
  DWORD size = sizeof(certificate);
  if (!::WinHttpQueryOption(handle, WINHTTP_OPTION_SERVER_CERT_CONTEXT, &certificate, &size) ||
      certificate == nullptr) {
    refused_certificate = "no server certificate";
  } else {
    try {
      refused_certificate = roots->check_server(certificate, host);
    } catch (...) {
      refused_certificate = "certificate check failed";
    }
    ::CertFreeCertificateContext(certificate);
  }
  if (refused_certificate) {
    ::WinHttpCloseHandle(handle);
    (void)request.release();
  }
}

void CALLBACK HttpRequest::State::on_status(HINTERNET handle, DWORD_PTR context, DWORD status, LPVOID info,
                                            DWORD length) noexcept {
  auto* state = reinterpret_cast<State*>(context);
  if (state == nullptr) return;
  if (status == WINHTTP_CALLBACK_STATUS_SECURE_FAILURE && info != nullptr && length >= sizeof(DWORD)) {
    state->secure_failure_flags = *static_cast<const DWORD*>(info);
  } else if (status == WINHTTP_CALLBACK_STATUS_SENDING_REQUEST) {
    state->check_server_certificate(handle);
  }
}

HttpRequest::HttpRequest(std::unique_ptr<State> state) : state_(std::move(state)) {}
HttpRequest::HttpRequest(HttpRequest&&) noexcept = default;
HttpRequest& HttpRequest::operator=(HttpRequest&&) noexcept = default;
HttpRequest::~HttpRequest() = default;

Result<HttpRequest> HttpRequest::open(HttpAgent& agent, const Url& url) {
  if (agent.unusable_) return std::unexpected(*agent.unusable_);
  auto target = TRY(http_target(url));

  auto state = std::make_unique<State>();
  state->roots = agent.roots_;
  state->target = std::move(target);
  state->host = to_wide(state->target.host);
  state->connection.reset(::WinHttpConnect(agent.session_.get(), state->host.c_str(), state->target.port, 0));
  if (state->connection.get() == nullptr) return transport_error(::GetLastError());

  // The path goes out exactly as the address serialized it.
  const wchar_t* accept_types[] = {L"*/*", nullptr};
  const DWORD flags = WINHTTP_FLAG_ESCAPE_DISABLE | WINHTTP_FLAG_ESCAPE_DISABLE_QUERY |
                      (state->target.secure ? WINHTTP_FLAG_SECURE : 0);
  state->request.reset(::WinHttpOpenRequest(state->connection.get(), L"GET", to_wide(state->target.path).c_str(),
                                            nullptr, WINHTTP_NO_REFERER, accept_types, flags));
  HINTERNET request = state->request.get();
  if (request == nullptr) return transport_error(::GetLastError());

  const bool configured =
      set_dword_option(request, WINHTTP_OPTION_DISABLE_FEATURE,
                       WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_REDIRECTS | WINHTTP_DISABLE_AUTHENTICATION) &&
      // Left at its default, WinHTTP gives the whole response head 90 seconds; the
      // per-read limit is the only one the client wants.
      set_dword_option(request, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, INFINITE) &&
      // Our own check in the callback decides about the issuer.
      (!state->target.secure ||
       set_dword_option(request, WINHTTP_OPTION_SECURITY_FLAGS, SECURITY_FLAG_IGNORE_UNKNOWN_CA));
  if (!configured) return transport_error(::GetLastError());
  // Decompression is not switched on (WINHTTP_OPTION_DECOMPRESSION), so no
  // Accept-Encoding is sent and bodies arrive as the server sent them.

  if (::WinHttpSetStatusCallback(request, &State::on_status,
                                 WINHTTP_CALLBACK_FLAG_SEND_REQUEST | WINHTTP_CALLBACK_FLAG_SECURE_FAILURE,
                                 0) == WINHTTP_INVALID_STATUS_CALLBACK) {
    return transport_error(::GetLastError());
  }
  return HttpRequest(std::move(state));
}

Result<void> HttpRequest::send(std::span<const std::string> extra_headers) {
  State& state = *state_;
  if (state.request.get() == nullptr || state.answered) return fail(SetupErrorKind::network, "request already sent");

  std::wstring headers;
  for (const std::string& header : extra_headers) headers += to_wide(header) + L"\r\n";
  const BOOL sent = ::WinHttpSendRequest(
      state.request.get(), headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(),
      static_cast<DWORD>(headers.size()), WINHTTP_NO_REQUEST_DATA, 0, 0, reinterpret_cast<DWORD_PTR>(&state));
  const DWORD send_error = sent ? ERROR_SUCCESS : ::GetLastError();
  if (state.refused_certificate) return fail(SetupErrorKind::network, std::string(*state.refused_certificate));
  if (!sent) {
    if (const auto reason = secure_failure_text(state.secure_failure_flags)) {
      return fail(SetupErrorKind::network, std::string(*reason));
    }
    return transport_error(send_error);
  }
  // WinHTTP was told to ignore an unknown issuer; without our own check nothing would
  // stand in for that.
  if (state.target.secure && !state.certificate_checked) {
    return fail(SetupErrorKind::network, "server certificate not checked");
  }
  if (!::WinHttpReceiveResponse(state.request.get(), nullptr)) {
    return transport_error(::GetLastError());
  }

  DWORD status = 0;
  DWORD size = sizeof(status);
  if (!::WinHttpQueryHeaders(state.request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX)) {
    return transport_error(::GetLastError());
  }
  state.status = static_cast<int>(status);
  const std::optional<std::string> content_length =
      query_header_text(state.request.get(), WINHTTP_QUERY_CONTENT_LENGTH);
  const std::optional<std::string> transfer_encoding =
      query_header_text(state.request.get(), WINHTTP_QUERY_TRANSFER_ENCODING);
  state.announced = announced_body_length(content_length, transfer_encoding);
  state.content_range = query_header_text(state.request.get(), WINHTTP_QUERY_CONTENT_RANGE);
  state.answered = true;
  return {};
}

int HttpRequest::status() const { return state_->status; }

std::optional<std::uint64_t> HttpRequest::announced_length() const { return state_->announced; }

const std::optional<std::string>& HttpRequest::content_range() const { return state_->content_range; }

Result<std::size_t> HttpRequest::read(std::span<std::uint8_t> buffer) {
  State& state = *state_;
  if (!state.answered) return fail(SetupErrorKind::network, "no response");
  // WinHTTP answers an empty buffer with 0 bytes, which would read as the end of the body.
  if (buffer.empty()) panic("HttpRequest::read with an empty buffer");
  DWORD count = 0;
  const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(buffer.size(), kMaxReadChunk));
  if (!::WinHttpReadData(state.request.get(), buffer.data(), wanted, &count)) {
    return fail(SetupErrorKind::network, read_failure_text(::GetLastError()));
  }
  if (count == 0) {
    TRY(check_body_end(state.received, state.announced));
    return 0;
  }
  state.received += count;
  return static_cast<std::size_t>(count);
}

Result<std::vector<std::uint8_t>> fetch_document(HttpAgent& agent, const Url& url, std::size_t cap) {
  auto request = TRY(HttpRequest::open(agent, url));
  TRY(request.send());
  TRY(check_document_status(request.status()));

  CappedBody body(cap);
  while (!body.full()) {
    const auto count = TRY(request.read(body.room()));
    if (count == 0) break;
    body.commit(count);
  }
  return std::move(body).finish();
}

}  // namespace setup
