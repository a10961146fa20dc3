#include "download/http_client_win.h"

#include <windows.h>

#include <wincrypt.h>
#include <winhttp.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>

#include "common/product.h"
#include "common/win_text_win.h"

// Runs against the release hosts that tests/download/release_hosts.py starts (the ctest
// fixture http_client_hosts): SETUP_TEST_HOSTS_DIR holds their ports, request logs, rules
// files and the folder they serve; SETUP_TEST_FIXTURES_DIR the certificates.

namespace setup {

void PrintTo(const SetupError& error, std::ostream* out) { *out << error.text(); }

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// Unix paths reach Windows programs under Wine's Z: drive.
fs::path from_unix(const std::string& path) { return fs::path(L"Z:" + to_wide(path)); }

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The hosts read their rules file for every request, so it is replaced, never rewritten.
void write_atomically(const fs::path& path, std::string_view text) {
  const fs::path temporary = path.wstring() + L".tmp";
  write_file(temporary, text);
  ASSERT_TRUE(::MoveFileExW(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING)) << ::GetLastError();
}

std::string body_of(std::size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 167 + seed * 13 + (i >> 8)) & 0xFF);
  return bytes;
}

std::string text_of(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// The rules file's form of one extra response header: [[name, value]].
json header(const std::string& name, const std::string& value) { return json::array({json::array({name, value})}); }

bool under_wine() { return ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }

struct Host {
  std::string name;
  std::uint16_t port = 0;
};

class HttpClientTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    hosts_dir_ = environment("SETUP_TEST_HOSTS_DIR");
    fixtures_dir_ = environment("SETUP_TEST_FIXTURES_DIR");
  }

  void SetUp() override {
    ASSERT_FALSE(hosts_dir_.empty())
        << "SETUP_TEST_HOSTS_DIR is not set: run through ctest (fixture http_client_hosts)";
    ASSERT_FALSE(fixtures_dir_.empty()) << "SETUP_TEST_FIXTURES_DIR is not set";
    for (const char* name : {"normal", "rogue", "other", "expired", "direct"}) {
      const std::string port = read_text(from_unix(hosts_dir_ + "/" + name + ".port"));
      ASSERT_FALSE(port.empty()) << "release host " << name << " is not running";
      hosts_[name] = Host{name, static_cast<std::uint16_t>(std::stoi(port))};
    }
    roots_ = TrustedRoots::from_pem(fixture_text("dev-roots.pem"));
    ASSERT_TRUE(roots_.has_value()) << roots_.error().text();
  }

  void TearDown() override {
    for (const auto& [name, host] : hosts_) set_rules(host, json::array());
  }

  std::string fixture_text(const std::string& file) const { return read_text(from_unix(fixtures_dir_ + "/" + file)); }

  const Host& host(const std::string& name) { return hosts_.at(name); }

  // A path of this test and this run's own, so that its requests are told apart in logs
  // that hosts kept running across runs may share.
  static std::string case_path(std::string_view file) {
    static const std::string run = std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(::GetTickCount64());
    return "/" + run + "/" + testing::UnitTest::GetInstance()->current_test_info()->name() + "/" + std::string(file);
  }

  void put_file(const std::string& url_path, std::string_view bytes) {
    write_file(from_unix(hosts_dir_ + "/site" + url_path), bytes);
  }

  void set_rules(const Host& host, json rules) {
    write_atomically(from_unix(hosts_dir_ + "/" + host.name + ".rules.json"), json{{"rules", rules}}.dump());
  }

  std::vector<json> requests(const Host& host, const std::string& path) {
    std::vector<json> found;
    std::ifstream log(from_unix(hosts_dir_ + "/" + host.name + ".jsonl"));
    for (std::string line; std::getline(log, line);) {
      const json record = json::parse(line, nullptr, false);
      if (record.is_object() && record.value("event", "") == "request" && record.value("path", "") == path) {
        found.push_back(record);
      }
    }
    return found;
  }

  static Url url(const Host& host, const std::string& target) {
    return parse_url("https://localhost:" + std::to_string(host.port) + target).value();
  }

  HttpAgent agent(const HttpSettings& settings = {}) { return make_http_agent(kUserAgent, roots_, settings); }

  std::string unpooled_document();
  void expect_fetch_goes_direct(const std::string& path, std::string_view proxy_source);

  static inline std::string hosts_dir_;
  static inline std::string fixtures_dir_;
  std::map<std::string, Host> hosts_;
  Result<std::shared_ptr<const TrustedRoots>> roots_ = fail(SetupErrorKind::network, "not loaded");
};

TEST_F(HttpClientTest, FetchesTheExactBodyWithTestAndCompiledInRoots) {
  const std::string path = case_path("latest.json");
  const std::string body = body_of(5000, 1);
  put_file(path, body);

  // The development build settings trust the same development CA as the test roots.
  HttpAgent with_test_roots = agent();
  HttpAgent product = make_http_agent(kUserAgent);
  for (HttpAgent* client : {&with_test_roots, &product}) {
    const auto document = fetch_document(*client, url(host("normal"), path), 65536);
    ASSERT_TRUE(document.has_value()) << document.error().text();
    EXPECT_EQ(text_of(*document), body);
  }
  EXPECT_EQ(requests(host("normal"), path).size(), 2u);
}

TEST_F(HttpClientTest, CapCountsReceivedBytes) {
  const struct {
    std::size_t cap;
    std::size_t size;
    bool chunked;
    bool accepted;
  } cases[] = {
      {65536, 65536, false, true}, {65536, 65537, false, false},  {4096, 4096, false, true},
      {4096, 4097, false, false},  {4096, 4096, true, true},      {4096, 4097, true, false},
      {4096, 0, false, true},      {4096, 1 << 20, false, false},
  };
  json rules = json::array();
  for (const auto& c : cases) {
    const std::string path = case_path(std::to_string(c.size) + (c.chunked ? "-chunked" : "") + ".bin");
    put_file(path, body_of(c.size, 2));
    if (c.chunked) rules.push_back({{"path", path}, {"chunked", true}});
  }
  set_rules(host("normal"), rules);

  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "cap " << c.cap << " size " << c.size << (c.chunked ? " chunked" : ""));
    const std::string path = case_path(std::to_string(c.size) + (c.chunked ? "-chunked" : "") + ".bin");
    HttpAgent client = agent();
    const auto document = fetch_document(client, url(host("normal"), path), c.cap);
    if (c.accepted) {
      ASSERT_TRUE(document.has_value()) << document.error().text();
      EXPECT_EQ(text_of(*document), body_of(c.size, 2));
    } else {
      ASSERT_FALSE(document.has_value());
      EXPECT_EQ(document.error(), SetupError(SetupErrorKind::manifest_invalid, "size"));
    }
  }
}

TEST_F(HttpClientTest, EveryStatusButTwoHundredIsRefusedAndRedirectsAreNotFollowed) {
  const std::string target = case_path("moved-here.json");
  put_file(target, "{}");
  const struct {
    int status;
    json rule;
  } cases[] = {
      {204, {{"status", 204}}},
      {206, {{"status", 206}, {"body", "partial"}}},
      {301, {{"status", 301}, {"headers", header("Location", target)}}},
      {302,
       {{"status", 302},
        {"headers", header("Location", "https://localhost:" + std::to_string(host("normal").port) + target)}}},
      {404, json::object()},
      {503, {{"status", 503}, {"body", "busy"}}},
  };
  json rules = json::array();
  for (const auto& c : cases) {
    if (c.rule.empty()) continue;  // the missing file answers 404 on its own
    json rule = c.rule;
    rule["path"] = case_path(std::to_string(c.status) + ".json");
    rules.push_back(rule);
  }
  set_rules(host("normal"), rules);

  HttpAgent client = agent();
  for (const auto& c : cases) {
    const auto document =
        fetch_document(client, url(host("normal"), case_path(std::to_string(c.status) + ".json")), 65536);
    ASSERT_FALSE(document.has_value()) << c.status;
    EXPECT_EQ(document.error(), SetupError(SetupErrorKind::network, "http " + std::to_string(c.status)));
  }
  EXPECT_TRUE(requests(host("normal"), target).empty()) << "a Location was followed";
}

// Exactly Host, User-Agent, Accept and WinHTTP's own Connection: Keep-Alive; no cookie
// comes back even after the server set one, and the target goes out as serialized.
TEST_F(HttpClientTest, RequestsCarryOnlyTheFourHeaders) {
  const std::string path = case_path("a%20b.json");
  const std::string target = path + "?x=%41&y";
  put_file(case_path("a b.json"), "{}");
  set_rules(host("normal"), json::array({{{"path", path}, {"headers", header("Set-Cookie", "session=1; Path=/")}}}));

  HttpAgent client = agent();
  for (int i = 0; i < 2; ++i) {
    const auto document = fetch_document(client, url(host("normal"), target), 65536);
    ASSERT_TRUE(document.has_value()) << document.error().text();
  }
  const std::vector<json> logged = requests(host("normal"), path);
  ASSERT_EQ(logged.size(), 2u);
  for (const json& request : logged) {
    EXPECT_EQ(request["method"], "GET");
    EXPECT_EQ(request["target"], target);
    std::multimap<std::string, std::string> headers;
    for (const json& header : request["headers"]) headers.emplace(header[0], header[1]);
    const std::multimap<std::string, std::string> expected = {
        {"Host", "localhost:" + std::to_string(host("normal").port)},
        {"User-Agent", std::string(kUserAgent)},
        {"Accept", "*/*"},
        {"Connection", "Keep-Alive"},
    };
    EXPECT_EQ(headers, expected) << request.dump();
  }
}

// A resumed archive request goes through the same request type with a Range header.
TEST_F(HttpClientTest, RangeRequestGetsThePartialAnswer) {
  const std::string path = case_path("archive.zip");
  const std::string body = body_of(5000, 3);
  put_file(path, body);

  HttpAgent client = agent();
  auto request = HttpRequest::open(client, url(host("normal"), path));
  ASSERT_TRUE(request.has_value()) << request.error().text();
  const std::string range[] = {"Range: bytes=1000-"};
  ASSERT_TRUE(request->send(range).has_value());
  EXPECT_EQ(request->status(), 206);
  EXPECT_EQ(request->announced_length(), 4000u);
  std::string received;
  std::vector<std::uint8_t> buffer(777);
  for (;;) {
    const auto count = request->read(buffer);
    ASSERT_TRUE(count.has_value()) << count.error().text();
    if (*count == 0) break;
    received.append(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(*count));
  }
  EXPECT_EQ(received, body.substr(1000));

  const std::vector<json> logged = requests(host("normal"), path);
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_NE(logged[0]["headers"].dump().find(R"(["Range","bytes=1000-"])"), std::string::npos) << logged[0].dump();
}

TEST_F(HttpClientTest, BodyFailuresGiveTheirCategory) {
  const HttpSettings quick{std::chrono::milliseconds(15'000), std::chrono::milliseconds(3'000)};
  const struct {
    const char* name;
    json rule;
    std::set<std::string> details;
  } cases[] = {
      // WinHTTP reads the FIN as an ordinary end; only the announced length tells.
      {"cut", {{"cut_after_bytes", 1000}}, {"connection closed early"}},
      // Wine's TLS layer now and then hands a reset on as the end of the stream, which the
      // announced length then catches; Windows reports the reset itself.
      {"reset",
       {{"reset_after_bytes", 1000}},
       under_wine() ? std::set<std::string>{"connection reset", "connection closed early"}
                    : std::set<std::string>{"connection reset"}},
      {"stall-after-head", {{"stall_seconds", 8}}, {"timed out"}},
      {"stall-in-body", {{"stall_seconds", 8}, {"stall_after_bytes", 1000}}, {"timed out"}},
  };
  json rules = json::array();
  for (const auto& c : cases) {
    put_file(case_path(c.name), body_of(5000, 4));
    json rule = c.rule;
    rule["path"] = case_path(c.name);
    rules.push_back(rule);
  }
  set_rules(host("normal"), rules);

  for (const auto& c : cases) {
    HttpAgent client = agent(quick);
    const auto document = fetch_document(client, url(host("normal"), case_path(c.name)), 65536);
    ASSERT_FALSE(document.has_value()) << c.name;
    EXPECT_EQ(document.error().kind(), SetupErrorKind::network) << c.name;
    EXPECT_TRUE(c.details.contains(document.error().detail())) << c.name << ": " << document.error().detail();
  }
}

// A chunked body carries no length to hold the bytes against; only the chunk framing
// shows that it was cut. Documents a Windows-only behaviour: Wine's WinHTTP cannot show
// it, and the product does not rely on it (the manifest's signature and the archive's
// size and digest catch a cut body).
TEST_F(HttpClientTest, CutChunkedBodyIsRefused) {
  const std::string path = case_path("chunked.json");
  put_file(path, body_of(5000, 5));
  set_rules(host("normal"), json::array({{{"path", path}, {"chunked", true}, {"cut_after_bytes", 1000}}}));
  HttpAgent client = agent();
  const auto document = fetch_document(client, url(host("normal"), path), 65536);
  if (document.has_value() && under_wine()) {
    GTEST_SKIP() << "Wine's WinHTTP ends a chunked body cut by a FIN like a complete one (" << document->size()
                 << " bytes); Windows reports the broken framing";
  }
  ASSERT_FALSE(document.has_value()) << document->size() << " bytes accepted";
  EXPECT_EQ(document.error().kind(), SetupErrorKind::network);
}

// Each gap is shorter than the read timeout, the whole body takes longer than it.
TEST_F(HttpClientTest, SlowButMovingBodyNeverTimesOut) {
  const std::string path = case_path("slow.json");
  put_file(path, "12345");
  set_rules(host("normal"), json::array({{{"path", path}, {"trickle_seconds", 1}}}));
  HttpAgent client = agent(HttpSettings{std::chrono::milliseconds(15'000), std::chrono::milliseconds(3'000)});
  const auto start = std::chrono::steady_clock::now();
  const auto document = fetch_document(client, url(host("normal"), path), 65536);
  ASSERT_TRUE(document.has_value()) << document.error().text();
  EXPECT_EQ(text_of(*document), "12345");
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
}

TEST_F(HttpClientTest, FailureBeforeAResponseGivesTheClientsDescription) {
  // Nothing listens on port 1 of the loopback address.
  HttpAgent client = agent();
  const auto document = fetch_document(client, parse_url("https://127.0.0.1:1/latest.json").value(), 65536);
  ASSERT_FALSE(document.has_value());
  EXPECT_EQ(document.error(), SetupError(SetupErrorKind::network, winhttp_error_text(ERROR_WINHTTP_CANNOT_CONNECT)));
}

TEST_F(HttpClientTest, UnusableRootsFailEveryRequest) {
  HttpAgent client = make_http_agent(kUserAgent, TrustedRoots::from_pem("no certificate here"));
  const auto document = fetch_document(client, url(host("normal"), case_path("latest.json")), 65536);
  ASSERT_FALSE(document.has_value());
  EXPECT_EQ(document.error(), SetupError(SetupErrorKind::network, "trusted roots: no certificate"));
  EXPECT_TRUE(requests(host("normal"), case_path("latest.json")).empty());
}

// The request line of a refused server: Windows cancels the request before it leaves;
// Wine writes it anyway, so there only the refusal of the answer can be shown.
void expect_request_withheld_or_wine(const std::vector<json>& logged) {
  if (!under_wine()) {
    EXPECT_TRUE(logged.empty()) << "request sent to a refused server";
  }
}

TEST_F(HttpClientTest, RefusedServerCertificates) {
  const std::string path = case_path("latest.json");
  put_file(path, "{}");
  const std::string secure_failure = winhttp_error_text(ERROR_WINHTTP_SECURE_FAILURE);
  const std::string secure_channel = winhttp_error_text(ERROR_WINHTTP_SECURE_CHANNEL_ERROR);
  const struct {
    const char* host;
    std::set<std::string> details;
    // WinHTTP's own name and date checks stay on and stop these before any request.
    bool never_sent;
  } cases[] = {
      {"rogue", {"untrusted certificate"}, false},
      {"other", {"certificate name mismatch", secure_failure, secure_channel}, true},
      {"expired", {"certificate expired", secure_failure, secure_channel}, true},
  };
  for (const auto& c : cases) {
    HttpAgent client = agent();
    const auto document = fetch_document(client, url(host(c.host), path), 65536);
    ASSERT_FALSE(document.has_value()) << c.host << " served " << document->size() << " bytes";
    EXPECT_EQ(document.error().kind(), SetupErrorKind::network) << c.host;
    EXPECT_TRUE(c.details.contains(document.error().detail())) << c.host << ": " << document.error().detail();
    const std::vector<json> logged = requests(host(c.host), path);
    if (c.never_sent) {
      EXPECT_TRUE(logged.empty()) << c.host;
    } else {
      expect_request_withheld_or_wine(logged);
    }
  }
}

// Adds a certificate to the current user's ROOT store for one scope. The registry store
// is used directly: Wine's ROOT system store is a collection from which a delete does not
// reach the registry, and the prefix is shared with every other test.
class SystemRootEntry {
 public:
  explicit SystemRootEntry(const std::vector<std::uint8_t>& der) : der_(der) {
    remove();
    HCERTSTORE store = open();
    added_ = store != nullptr &&
             ::CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der_.data(), static_cast<DWORD>(der_.size()),
                                                CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
    if (store != nullptr) ::CertCloseStore(store, 0);
  }
  ~SystemRootEntry() { EXPECT_TRUE(remove()) << "the rogue CA stays in the prefix's ROOT store"; }
  bool added() const { return added_; }

 private:
  static HCERTSTORE open() {
    return ::CertOpenStore(CERT_STORE_PROV_SYSTEM_REGISTRY_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"Root");
  }

  // True once the store no longer holds the certificate.
  bool remove() const {
    HCERTSTORE store = open();
    if (store == nullptr) return false;
    PCCERT_CONTEXT wanted =
        ::CertCreateCertificateContext(X509_ASN_ENCODING, der_.data(), static_cast<DWORD>(der_.size()));
    bool gone = true;
    if (PCCERT_CONTEXT found =
            ::CertFindCertificateInStore(store, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, wanted, nullptr)) {
      gone = ::CertDeleteCertificateFromStore(found);
    }
    ::CertFreeCertificateContext(wanted);
    ::CertCloseStore(store, 0);
    return gone;
  }

  std::vector<std::uint8_t> der_;
  bool added_ = false;
};

std::vector<std::uint8_t> der_of_pem(const std::string& pem) { return parse_pem_certificates(pem).value().front(); }

// Chain error bits of `leaf` as a fresh engine over the system stores sees them.
DWORD system_chain_errors(const std::vector<std::uint8_t>& leaf_der) {
  PCCERT_CONTEXT leaf =
      ::CertCreateCertificateContext(X509_ASN_ENCODING, leaf_der.data(), static_cast<DWORD>(leaf_der.size()));
  CERT_CHAIN_ENGINE_CONFIG config{};
  config.cbSize = offsetof(CERT_CHAIN_ENGINE_CONFIG, hExclusiveRoot);
  HCERTCHAINENGINE engine = nullptr;
  DWORD errors = 0xFFFFFFFF;
  if (::CertCreateCertificateChainEngine(&config, &engine)) {
    CERT_CHAIN_PARA para{};
    para.cbSize = sizeof(para);
    PCCERT_CHAIN_CONTEXT chain = nullptr;
    if (::CertGetCertificateChain(engine, leaf, nullptr, nullptr, &para, 0, nullptr, &chain)) {
      errors = chain->TrustStatus.dwErrorStatus;
      ::CertFreeCertificateChain(chain);
    }
    ::CertFreeCertificateChainEngine(engine);
  }
  ::CertFreeCertificateContext(leaf);
  return errors;
}

// With the rogue CA among the system's roots, WinHTTP's own check passes the rogue server
// completely; only the client's own roots keep it out. (On Windows, adding to the user's
// ROOT store asks the user first; this runs under Wine, which does not.)
TEST_F(HttpClientTest, RogueRootInTheSystemStoreIsStillRefused) {
  const std::vector<std::uint8_t> rogue_root = der_of_pem(fixture_text("rogue-root-ca.pem"));
  const std::vector<std::uint8_t> rogue_leaf = der_of_pem(fixture_text("rogue-localhost.pem"));
  ASSERT_NE(system_chain_errors(rogue_leaf), 0u) << "the rogue CA is already trusted by the system";

  const SystemRootEntry entry(rogue_root);
  ASSERT_TRUE(entry.added()) << ::GetLastError();
  ASSERT_EQ(system_chain_errors(rogue_leaf), 0u)
      << "the system store does not trust the rogue CA, so this test would show nothing";

  const std::string path = case_path("latest.json");
  put_file(path, "{}");
  HttpAgent client = agent();
  const auto document = fetch_document(client, url(host("rogue"), path), 65536);
  ASSERT_FALSE(document.has_value()) << "served " << document->size() << " bytes";
  EXPECT_EQ(document.error(), SetupError(SetupErrorKind::network, "untrusted certificate"));
  expect_request_withheld_or_wine(requests(host("rogue"), path));
}

// Sets environment variables for one scope and puts the old values back.
class ScopedEnvironment {
 public:
  void set(const wchar_t* name, const wchar_t* value) {
    wchar_t old[4096];
    const DWORD length = ::GetEnvironmentVariableW(name, old, 4096);
    saved_.emplace_back(name, length > 0 && length < 4096 ? std::optional<std::wstring>(old) : std::nullopt);
    ::SetEnvironmentVariableW(name, value);
  }
  ~ScopedEnvironment() {
    for (const auto& [name, value] : saved_) ::SetEnvironmentVariableW(name.c_str(), value ? value->c_str() : nullptr);
  }

 private:
  std::vector<std::pair<std::wstring, std::optional<std::wstring>>> saved_;
};

// Whether a plain WinHTTP session that takes the proxy from the environment and the
// system settings reaches `url`: the control that shows a proxy setting is in force.
bool default_proxy_session_connects(const Url& url) {
  HINTERNET session =
      ::WinHttpOpen(L"control", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
  HINTERNET connection = ::WinHttpConnect(session, to_wide(*url.host).c_str(), *url.port, 0);
  HINTERNET request = ::WinHttpOpenRequest(connection, L"GET", to_wide(url.path).c_str(), nullptr, WINHTTP_NO_REFERER,
                                           WINHTTP_DEFAULT_ACCEPT_TYPES, WINHTTP_FLAG_SECURE);
  DWORD flags = SECURITY_FLAG_IGNORE_UNKNOWN_CA;
  ::WinHttpSetOption(request, WINHTTP_OPTION_SECURITY_FLAGS, &flags, sizeof(flags));
  const bool sent = ::WinHttpSendRequest(request, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0) &&
                    ::WinHttpReceiveResponse(request, nullptr);
  ::WinHttpCloseHandle(request);
  ::WinHttpCloseHandle(connection);
  ::WinHttpCloseHandle(session);
  return sent;
}

constexpr const wchar_t* kDeadProxy = L"http://127.0.0.1:1";

// With a dead proxy in force, shown by a control session that takes its proxy from the
// environment and the system settings and cannot get through, the client still reaches
// the host, directly.
void HttpClientTest::expect_fetch_goes_direct(const std::string& path, std::string_view proxy_source) {
  ASSERT_FALSE(default_proxy_session_connects(url(host("direct"), path)))
      << "the dead proxy in " << proxy_source << " is not in force, so this test would show nothing";
  HttpAgent client = agent();
  const auto document = fetch_document(client, url(host("direct"), path), 65536);
  ASSERT_TRUE(document.has_value()) << document.error().text();
  EXPECT_EQ(requests(host("direct"), path).size(), 1u);
}

// A document on the "direct" host whose answer ends its connection. Wine pools connections
// across sessions, and a connection left open by an earlier request would let a client
// that does consult a proxy reach the host directly all the same.
std::string HttpClientTest::unpooled_document() {
  const std::string path = case_path("latest.json");
  put_file(path, "{}");
  set_rules(host("direct"), json::array({{{"path", path}, {"headers", header("Connection", "close")}}}));
  return path;
}

// Runs the current test again in a new process of this program, which inherits the
// current environment; its exit code.
DWORD run_current_test_in_child() {
  wchar_t program[MAX_PATH];
  ::GetModuleFileNameW(nullptr, program, MAX_PATH);
  const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
  std::wstring command = L"\"" + std::wstring(program) + L"\" --gtest_filter=" + to_wide(test->test_suite_name()) +
                         L"." + to_wide(test->name());
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  if (!::CreateProcessW(program, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
    ADD_FAILURE() << "CreateProcessW: " << ::GetLastError();
    return 1;
  }
  ::WaitForSingleObject(process.hProcess, INFINITE);
  DWORD exit_code = 1;
  ::GetExitCodeProcess(process.hProcess, &exit_code);
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  return exit_code;
}

// WinHTTP (Wine's at least) reads the proxy variables once per process, at its first
// session, so the check runs in a process that starts with them set.
TEST_F(HttpClientTest, ProxyEnvironmentVariablesAreIgnored) {
  if (environment("SETUP_TEST_PROXY_CHILD").empty()) {
    ScopedEnvironment environment;
    for (const wchar_t* name : {L"http_proxy", L"https_proxy", L"HTTP_PROXY", L"HTTPS_PROXY", L"all_proxy"}) {
      environment.set(name, kDeadProxy);
    }
    environment.set(L"no_proxy", nullptr);
    environment.set(L"NO_PROXY", nullptr);
    environment.set(L"SETUP_TEST_PROXY_CHILD", L"1");
    EXPECT_EQ(run_current_test_in_child(), 0u) << "the check in the child process failed; its output is above";
    return;
  }

  expect_fetch_goes_direct(unpooled_document(), "the proxy variables");
}

// Keeps the system's WinHTTP proxy setting (what "netsh winhttp set proxy" writes) for one
// scope and puts the stored bytes back exactly: the prefix is shared with other tests,
// and WinHttpSetDefaultProxyConfiguration cannot write back every state it reads.
class SavedSystemProxySetting {
 public:
  SavedSystemProxySetting() {
    DWORD size = 0;
    if (::RegGetValueW(HKEY_LOCAL_MACHINE, kKey, kValue, RRF_RT_REG_BINARY, nullptr, nullptr, &size) == ERROR_SUCCESS) {
      bytes_.emplace(size, 0);
      ::RegGetValueW(HKEY_LOCAL_MACHINE, kKey, kValue, RRF_RT_REG_BINARY, nullptr, bytes_->data(), &size);
    }
  }
  ~SavedSystemProxySetting() {
    HKEY key = nullptr;
    LSTATUS restored =
        ::RegCreateKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr);
    if (restored == ERROR_SUCCESS) {
      restored = bytes_
                     ? ::RegSetValueExW(key, kValue, 0, REG_BINARY, bytes_->data(), static_cast<DWORD>(bytes_->size()))
                     : ::RegDeleteValueW(key, kValue);
      ::RegCloseKey(key);
    }
    EXPECT_EQ(restored, ERROR_SUCCESS) << "the system proxy setting of the prefix was not restored";
  }

 private:
  static constexpr const wchar_t* kKey =
      L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Connections";
  static constexpr const wchar_t* kValue = L"WinHttpSettings";
  std::optional<std::vector<BYTE>> bytes_;
};

TEST_F(HttpClientTest, SystemProxySettingIsIgnored) {
  const std::string path = unpooled_document();
  const SavedSystemProxySetting saved;
  std::wstring proxy = L"127.0.0.1:1";
  WINHTTP_PROXY_INFO dead{WINHTTP_ACCESS_TYPE_NAMED_PROXY, proxy.data(), nullptr};
  if (!::WinHttpSetDefaultProxyConfiguration(&dead)) {
    GTEST_SKIP() << "the system proxy setting cannot be changed here (error " << ::GetLastError() << ")";
  }
  expect_fetch_goes_direct(path, "the system setting");
}

}  // namespace
}  // namespace setup
