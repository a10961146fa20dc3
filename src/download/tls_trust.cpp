/*
 * Reads trusted root certificates out of PEM text or a run of DER bytes, and turns what a
 * certificate check found into a short refusal reason. Both readers are all or nothing: one bad
 * certificate fails the whole set, so no partial list of roots comes back. The decisions work on
 * plain numbers and bytes, and share nothing but constant texts and a constant table.
 */
#include "download/tls_trust.h"

#include <algorithm>
#include <array>
#include <string>

#include "crypto/base64.h"
#include "download/platform_codes.h"

namespace setup {
namespace {

using namespace platform_codes;

constexpr std::string_view kBegin = "-----BEGIN ";
constexpr std::string_view kDashes = "-----";
constexpr std::string_view kCertificateLabel = "CERTIFICATE";

constexpr std::string_view kUntrusted = "untrusted certificate";
constexpr std::string_view kRevoked = "certificate revoked";
constexpr std::string_view kExpired = "certificate expired";
constexpr std::string_view kNotYetValid = "certificate not yet valid";
constexpr std::string_view kNameMismatch = "certificate name mismatch";
constexpr std::string_view kWrongUsage = "certificate not for server use";

std::unexpected<SetupError> bad_roots(std::string_view why) {
  return fail(SetupErrorKind::network, "trusted roots: " + std::string(why));
}

// PEM allows line breaks and other white space anywhere in the base64 body (RFC 7468).
std::string without_white_space(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') out += c;
  }
  return out;
}

struct SecureFlagText {
  std::uint32_t flag;
  std::string_view text;
};

// The first flag that is set names the reason; the order puts the issuer before the
// details of a certificate nobody vouches for.
constexpr auto kSecureFlagTexts = std::to_array<SecureFlagText>({
    {kSecureFlagInvalidCa, kUntrusted},
    {kSecureFlagCertRevoked, kRevoked},
    {kSecureFlagCertDateInvalid, kExpired},
    {kSecureFlagCertCnInvalid, kNameMismatch},
    {kSecureFlagCertWrongUsage, kWrongUsage},
    {kSecureFlagInvalidCert, "invalid certificate"},
    {kSecureFlagCertRevFailed, "revocation check failed"},
    {kSecureFlagSecurityChannelError, "secure channel error"},
});

}  // namespace

// Finds each BEGIN line, then the END line with the same label, and resumes after it, so the
// position always moves forward and the search ends.
Result<std::vector<DerCertificate>> parse_pem_certificates(std::string_view pem) {
  std::vector<DerCertificate> certificates;
  std::size_t pos = 0;
  while ((pos = pem.find(kBegin, pos)) != std::string_view::npos) {
    const std::size_t label_start = pos + kBegin.size();
    const std::size_t label_end = pem.find(kDashes, label_start);
    if (label_end == std::string_view::npos) return bad_roots("unterminated PEM line");
    const std::string_view label = pem.substr(label_start, label_end - label_start);
    const std::string end_line = "-----END " + std::string(label) + "-----";
    const std::size_t body_start = label_end + kDashes.size();
    const std::size_t body_end = pem.find(end_line, body_start);
    if (body_end == std::string_view::npos) return bad_roots("PEM block without its end line");
    if (label == kCertificateLabel) {
      const auto der = base64_decode(without_white_space(pem.substr(body_start, body_end - body_start)));
      if (!der || der->empty()) return bad_roots("PEM certificate that is not base64");
      certificates.push_back(std::move(*der));
    }
    pos = body_end + end_line.size();
  }
  if (certificates.empty()) return bad_roots("no certificate");
  return certificates;
}

Result<std::vector<DerCertificate>> split_der_certificates(std::string_view der_run) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(der_run[i]); };
  std::vector<DerCertificate> certificates;
  std::size_t pos = 0;
  while (pos < der_run.size()) {
    // SEQUENCE, then a short-form length or a long form of one to four length bytes.
    if (der_run.size() - pos < 2 || byte(pos) != 0x30) return bad_roots("DER certificate that is not a sequence");
    std::size_t header = 2;
    std::uint64_t length = byte(pos + 1);
    if (length >= 0x80) {
      // The low seven bits count the length bytes. 0x82 0x03 0x10 means two bytes holding 0x310,
      // so the header is 4 bytes and the certificate 4 + 784 = 788. A count of zero is the
      // indefinite form, which DER forbids.
      const std::size_t length_bytes = length & 0x7F;
      if (length_bytes == 0 || length_bytes > 4 || der_run.size() - pos < 2 + length_bytes) {
        return bad_roots("DER certificate with a bad length");
      }
      length = 0;
      for (std::size_t i = 0; i < length_bytes; ++i) length = (length << 8) | byte(pos + 2 + i);
      header += length_bytes;
    }
    // The header is known to fit by now, so this subtraction cannot wrap; comparing against what
    // is left also avoids adding an unchecked length to the position.
    if (length > der_run.size() - pos - header) return bad_roots("DER certificate cut off");
    const std::string_view whole = der_run.substr(pos, header + length);
    certificates.emplace_back(whole.begin(), whole.end());
    pos += whole.size();
  }
  if (certificates.empty()) return bad_roots("no certificate");
  return certificates;
}

// A certificate that is only a prefix of a root does not match, and an empty set of roots matches
// nothing.
bool is_one_of(std::span<const std::uint8_t> der, std::span<const DerCertificate> roots) {
  return std::ranges::any_of(roots, [&](const DerCertificate& root) { return std::ranges::equal(root, der); });
}

// The first matching check wins, so their order decides the text. Chain errors 0x21, an untrusted
// root together with a date outside the validity period, give "untrusted certificate" and not
// "certificate expired".
std::optional<std::string_view> certificate_problem(const ChainFacts& facts) {
  const std::uint32_t errors = facts.chain_errors;
  const std::uint32_t policy = facts.policy_error;
  constexpr std::uint32_t kNoPath =
      kTrustIsUntrustedRoot | kTrustIsPartialChain | kTrustIsNotSignatureValid | kTrustIsCyclic;
  if (!facts.anchored || (errors & kNoPath) != 0 || policy == kCertUntrustedRoot || policy == kCertChaining) {
    return kUntrusted;
  }
  if ((errors & kTrustIsRevoked) != 0) return kRevoked;
  if ((errors & kTrustIsNotTimeValid) != 0 || policy == kCertExpired) {
    // One error bit and one policy code cover both too early and too late; only this separate fact
    // tells them apart.
    return facts.not_yet_valid ? kNotYetValid : kExpired;
  }
  if (policy == kCertCnNoMatch) return kNameMismatch;
  if ((errors & kTrustIsNotValidForUsage) != 0 || policy == kCertWrongUsage) return kWrongUsage;
  // An error without a check of its own above still refuses the certificate, so an unfamiliar bit
  // never passes as trusted.
  if (errors != 0 || policy != 0) return kUntrusted;
  return std::nullopt;
}

// Flags 0x28 combine an invalid issuer with an invalid date and give "untrusted certificate", the
// earlier entry in the table.
std::optional<std::string_view> secure_failure_text(std::uint32_t flags) {
  for (const SecureFlagText& entry : kSecureFlagTexts) {
    if ((flags & entry.flag) != 0) return entry.text;
  }
  return std::nullopt;
}

}  // namespace setup
