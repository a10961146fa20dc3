/*
 * Decides with CryptoAPI whether a server's certificate leads to one of a fixed set of roots.
 * Building the roots comes first: the certificates go into a memory store, and a chain engine is
 * made from that store. Each check then builds a chain with the engine, runs the SSL policy for
 * the host name over it, and collects the findings as plain facts for the portable decision, which
 * picks the refusal text. The finished object is handed out as const, and a check changes none of
 * its members.
 */
#include "download/tls_trust_win.h"

#include <winhttp.h>

#include <cstddef>

#include "common/build_settings.h"
#include "common/win_text_win.h"
#include "download/platform_codes.h"

namespace setup {
namespace {

namespace codes = platform_codes;

// The portable decisions use their own copies of these numbers.
static_assert(codes::kErrorNotEnoughMemory == ERROR_NOT_ENOUGH_MEMORY);
static_assert(codes::kErrorOutOfMemory == ERROR_OUTOFMEMORY);
static_assert(codes::kErrorSemTimeout == ERROR_SEM_TIMEOUT);
static_assert(codes::kErrorTimeout == ERROR_TIMEOUT);
static_assert(codes::kWsaNetDown == WSAENETDOWN);
static_assert(codes::kWsaNetUnreach == WSAENETUNREACH);
static_assert(codes::kWsaNetReset == WSAENETRESET);
static_assert(codes::kWsaConnAborted == WSAECONNABORTED);
static_assert(codes::kWsaConnReset == WSAECONNRESET);
static_assert(codes::kWsaTimedOut == WSAETIMEDOUT);
static_assert(codes::kWinHttpTimeout == ERROR_WINHTTP_TIMEOUT);
static_assert(codes::kWinHttpOperationCancelled == ERROR_WINHTTP_OPERATION_CANCELLED);
static_assert(codes::kWinHttpConnectionError == ERROR_WINHTTP_CONNECTION_ERROR);
static_assert(codes::kWinHttpInvalidServerResponse == ERROR_WINHTTP_INVALID_SERVER_RESPONSE);
static_assert(codes::kWinHttpChunkedEncodingHeaderSizeOverflow == ERROR_WINHTTP_CHUNKED_ENCODING_HEADER_SIZE_OVERFLOW);
static_assert(codes::kWinHttpResponseDrainOverflow == ERROR_WINHTTP_RESPONSE_DRAIN_OVERFLOW);
static_assert(codes::kSecureFlagCertRevFailed == WINHTTP_CALLBACK_STATUS_FLAG_CERT_REV_FAILED);
static_assert(codes::kSecureFlagInvalidCert == WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CERT);
static_assert(codes::kSecureFlagCertRevoked == WINHTTP_CALLBACK_STATUS_FLAG_CERT_REVOKED);
static_assert(codes::kSecureFlagInvalidCa == WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA);
static_assert(codes::kSecureFlagCertCnInvalid == WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID);
static_assert(codes::kSecureFlagCertDateInvalid == WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID);
static_assert(codes::kSecureFlagCertWrongUsage == WINHTTP_CALLBACK_STATUS_FLAG_CERT_WRONG_USAGE);
static_assert(codes::kSecureFlagSecurityChannelError == WINHTTP_CALLBACK_STATUS_FLAG_SECURITY_CHANNEL_ERROR);
static_assert(codes::kTrustIsNotTimeValid == CERT_TRUST_IS_NOT_TIME_VALID);
static_assert(codes::kTrustIsRevoked == CERT_TRUST_IS_REVOKED);
static_assert(codes::kTrustIsNotSignatureValid == CERT_TRUST_IS_NOT_SIGNATURE_VALID);
static_assert(codes::kTrustIsNotValidForUsage == CERT_TRUST_IS_NOT_VALID_FOR_USAGE);
static_assert(codes::kTrustIsUntrustedRoot == CERT_TRUST_IS_UNTRUSTED_ROOT);
static_assert(codes::kTrustIsCyclic == CERT_TRUST_IS_CYCLIC);
static_assert(codes::kTrustIsPartialChain == CERT_TRUST_IS_PARTIAL_CHAIN);
// The CERT_E_ codes are signed HRESULTs with the top bit set, so they are negative until cast; the
// unsigned copies would otherwise be compared across signedness.
static_assert(codes::kCertExpired == static_cast<std::uint32_t>(CERT_E_EXPIRED));
static_assert(codes::kCertUntrustedRoot == static_cast<std::uint32_t>(CERT_E_UNTRUSTEDROOT));
static_assert(codes::kCertChaining == static_cast<std::uint32_t>(CERT_E_CHAINING));
static_assert(codes::kCertCnNoMatch == static_cast<std::uint32_t>(CERT_E_CN_NO_MATCH));
static_assert(codes::kCertWrongUsage == static_cast<std::uint32_t>(CERT_E_WRONG_USAGE));

constexpr std::string_view kCheckFailed = "certificate check failed";

std::unexpected<SetupError> roots_error(std::string_view what, DWORD code) {
  return fail(SetupErrorKind::network, "trusted roots: " + std::string(what) + ": " + system_error_text(code));
}

// Windows 8 and later know the whole configuration; Windows 7 and Wine know it only up
// to hExclusiveTrustedPeople, and refuse the larger size. Both honour hExclusiveRoot.
// hRestrictedRoot is no way out: it may only narrow the system's own root store.
bool create_exclusive_engine(HCERTSTORE roots, HCERTCHAINENGINE& engine) {
  CERT_CHAIN_ENGINE_CONFIG config{};
  config.hExclusiveRoot = roots;
  // Chain building never fetches anything: every connection goes to the release host
  // only, and directly.
  config.dwFlags = CERT_CHAIN_CACHE_ONLY_URL_RETRIEVAL;
  for (const DWORD size : {DWORD{sizeof(config)}, DWORD{offsetof(CERT_CHAIN_ENGINE_CONFIG, dwExclusiveFlags)}}) {
    // cbSize tells the API which layout it was given. The full one goes first; when both are
    // refused, the last error is that of the shorter try, which the caller reports.
    config.cbSize = size;
    if (::CertCreateCertificateChainEngine(&config, &engine)) return true;
  }
  return false;
}

using ScopedChain = Owned<NullEmptyTraits<PCCERT_CHAIN_CONTEXT, &::CertFreeCertificateChain>>;

// The last element of the last simple chain. For a complete chain that is the root, for a partial
// one just the highest certificate found, so the caller still has to compare it. The pointer
// belongs to the chain and must not outlive it.
PCCERT_CONTEXT chain_top(PCCERT_CHAIN_CONTEXT chain) {
  if (chain->cChain == 0) return nullptr;
  const CERT_SIMPLE_CHAIN* simple = chain->rgpChain[chain->cChain - 1];
  if (simple->cElement == 0) return nullptr;
  return simple->rgpElement[simple->cElement - 1]->pCertContext;
}

std::uint32_t ssl_policy_error(PCCERT_CHAIN_CONTEXT chain, const std::wstring& host) {
  // The policy structure takes a pointer to non-const text, so it gets a local copy that lives
  // until the call returns.
  std::wstring server_name = host;
  SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{};
  ssl.cbSize = sizeof(ssl);
  ssl.dwAuthType = AUTHTYPE_SERVER;
  ssl.pwszServerName = server_name.data();
  CERT_CHAIN_POLICY_PARA para{};
  para.cbSize = sizeof(para);
  para.pvExtraPolicyPara = &ssl;
  CERT_CHAIN_POLICY_STATUS status{};
  status.cbSize = sizeof(status);
  // The return value only says whether the check could run; the verdict is in status.dwError. If
  // it could not run and left no error code, a nonzero code stands in, because 0 would read as
  // passed.
  if (!::CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain, &para, &status)) {
    const DWORD error = ::GetLastError();
    return error != 0 ? error : codes::kCertUntrustedRoot;
  }
  return status.dwError;
}

}  // namespace

Result<std::shared_ptr<const TrustedRoots>> TrustedRoots::from_pem(std::string_view pem) {
  auto certificates = TRY(parse_pem_certificates(pem));
  return from_certificates(std::move(certificates));
}

Result<std::shared_ptr<const TrustedRoots>> TrustedRoots::from_certificates(std::vector<DerCertificate> certificates) {
  // The constructor is private, which rules out std::make_shared. On an early return below, the
  // shared pointer frees whatever was already made.
  std::shared_ptr<TrustedRoots> roots(new TrustedRoots());
  roots->roots_ = std::move(certificates);
  roots->store_.reset(::CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, CERT_STORE_CREATE_NEW_FLAG, nullptr));
  if (!roots->store_) return roots_error("store", ::GetLastError());
  for (const DerCertificate& der : roots->roots_) {
    if (!::CertAddEncodedCertificateToStore(roots->store_.get(), X509_ASN_ENCODING, der.data(),
                                            static_cast<DWORD>(der.size()), CERT_STORE_ADD_ALWAYS, nullptr)) {
      return roots_error("certificate", ::GetLastError());
    }
  }
  HCERTCHAINENGINE engine = nullptr;
  if (!create_exclusive_engine(roots->store_.get(), engine)) return roots_error("chain engine", ::GetLastError());
  roots->engine_.reset(engine);
  return roots;
}

std::optional<std::string_view> TrustedRoots::check_server(PCCERT_CONTEXT server_certificate,
                                                           const std::wstring& host) const {
  LPSTR server_auth[] = {const_cast<LPSTR>(szOID_PKIX_KP_SERVER_AUTH)};
  CERT_CHAIN_PARA para{};
  para.cbSize = sizeof(para);
  para.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
  para.RequestedUsage.Usage.cUsageIdentifier = 1;
  para.RequestedUsage.Usage.rgpszUsageIdentifier = server_auth;

  // The certificates the server sent along are offered for the path, never as anchors.
  PCCERT_CHAIN_CONTEXT chain = nullptr;
  // The null time means now, and flags of 0 request no revocation check. A chain with faults still
  // counts as success here and carries them in its trust status; failure means no chain could be
  // produced, which refuses the server.
  if (!::CertGetCertificateChain(engine_.get(), server_certificate, nullptr, server_certificate->hCertStore, &para, 0,
                                 nullptr, &chain)) {
    return kCheckFailed;
  }
  // From here on every return frees the chain, and top below points into it.
  const ScopedChain chain_guard(chain);

  ChainFacts facts;
  facts.chain_errors = chain->TrustStatus.dwErrorStatus;
  const PCCERT_CONTEXT top = chain_top(chain);
  facts.anchored = top != nullptr && is_one_of(std::span(top->pbCertEncoded, top->cbCertEncoded), roots_);
  facts.policy_error = ssl_policy_error(chain, host);
  // CertVerifyTimeValidity gives -1 before the start, 0 within the period and 1 after the end; a
  // null time means now.
  facts.not_yet_valid = ::CertVerifyTimeValidity(nullptr, server_certificate->pCertInfo) < 0;
  return certificate_problem(facts);
}

Result<std::shared_ptr<const TrustedRoots>> compiled_in_roots() {
  // The first call does the work, and the language makes concurrent first calls wait for it. A
  // failure is kept as well, so later calls return the same error without another try.
  static const Result<std::shared_ptr<const TrustedRoots>> roots = [] -> Result<std::shared_ptr<const TrustedRoots>> {
    auto certificates = TRY(split_der_certificates(build_settings::tls_roots_der));
    return TrustedRoots::from_certificates(std::move(certificates));
  }();
  return roots;
}

}  // namespace setup
