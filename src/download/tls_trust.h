#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "common/setup_error.h"

// The trust decision about a release host's certificate, apart from the CryptoAPI calls
// that gather its facts (tls_trust_win.h).
namespace setup {

using DerCertificate = std::vector<std::uint8_t>;

// Every "CERTIFICATE" block of a PEM text, in order. Text between blocks and blocks of
// other types are skipped, so a bundle with comments reads as it should. A block that is
// cut off or not base64, or a text without any certificate, fails with network: the
// client would otherwise run with fewer roots than the build meant it to have.
Result<std::vector<DerCertificate>> parse_pem_certificates(std::string_view pem);

// The certificates of a run of DER certificates laid back to back, as the build compiles
// the trusted roots in. Each must be a complete DER SEQUENCE with a definite length; a
// truncated or malformed run, or an empty one, fails with network.
Result<std::vector<DerCertificate>> split_der_certificates(std::string_view der_run);

// Whether `der` is, byte for byte, one of `roots`.
bool is_one_of(std::span<const std::uint8_t> der, std::span<const DerCertificate> roots);

// What chain building with only the trusted roots found about a server certificate.
struct ChainFacts {
  // Error bits of the whole chain (platform_codes::kTrust*).
  std::uint32_t chain_errors = 0;
  // Result of the SSL policy check with the host name, 0 when it passed.
  std::uint32_t policy_error = 0;
  // The chain's top certificate is one of the trusted roots. The chain engine is limited
  // to them already; this keeps a store that the engine also consults from ever being
  // what makes a server trusted.
  bool anchored = false;
  // The server's own certificate starts later than now.
  bool not_yet_valid = false;
};

// Why the server certificate is refused ("untrusted certificate", "certificate expired",
// "certificate name mismatch", ...), or nothing when it is trusted.
std::optional<std::string_view> certificate_problem(const ChainFacts& facts);

// Why WinHTTP refused a handshake, from its secure-failure flags; nothing when no flag
// names a reason.
std::optional<std::string_view> secure_failure_text(std::uint32_t flags);

}  // namespace setup
