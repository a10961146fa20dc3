#pragma once

#include <windows.h>

#include <wincrypt.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/scoped_resource_win.h"
#include "common/setup_error.h"
#include "download/tls_trust.h"

namespace setup {

inline void close_store(HCERTSTORE store) { ::CertCloseStore(store, 0); }

// The root certificates the HTTP client trusts, held the way CryptoAPI needs them: a
// memory store with only these roots and a chain engine for which they are the only trust
// anchors. The Windows certificate stores never make a server trusted.
class TrustedRoots {
 public:
  // From DER certificates; fails with network when CryptoAPI refuses a certificate or the
  // engine.
  static Result<std::shared_ptr<const TrustedRoots>> from_certificates(std::vector<DerCertificate> certificates);
  // From PEM text (tests and tools); a malformed block fails with network as well.
  static Result<std::shared_ptr<const TrustedRoots>> from_pem(std::string_view pem);

  TrustedRoots(const TrustedRoots&) = delete;
  TrustedRoots& operator=(const TrustedRoots&) = delete;

  // Why the certificate a server presented for `host` is refused, or nothing when its
  // chain ends in one of these roots, is valid now, is meant for servers and names the
  // host. Revocation is not checked: that would send the client to CRL and OCSP servers
  // other than the release host, through whatever proxy the system names.
  std::optional<std::string_view> check_server(PCCERT_CONTEXT server_certificate, const std::wstring& host) const;

 private:
  TrustedRoots() = default;

  std::vector<DerCertificate> roots_;
  // The engine goes before the store it was made with: members end in reverse order.
  Owned<NullEmptyTraits<HCERTSTORE, &close_store>> store_;
  Owned<NullEmptyTraits<HCERTCHAINENGINE, &::CertFreeCertificateChainEngine>> engine_;
};

// The roots compiled into the build (build_settings::tls_roots_der), read once per process.
Result<std::shared_ptr<const TrustedRoots>> compiled_in_roots();

}  // namespace setup
