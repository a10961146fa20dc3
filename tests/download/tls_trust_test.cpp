#include "download/tls_trust.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "common/build_settings.h"
#include "download/platform_codes.h"

namespace setup {

namespace {

using namespace platform_codes;

// Build-tree paths are Unix paths; under Wine the root of the Unix file system is Z:.
std::string read_file(const std::string& unix_path) {
#ifdef _WIN32
  std::ifstream in("Z:" + unix_path, std::ios::binary);
#else
  std::ifstream in(unix_path, std::ios::binary);
#endif
  EXPECT_TRUE(in.good()) << unix_path;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

DerCertificate bytes_of(const std::string& text) { return DerCertificate(text.begin(), text.end()); }

const std::string kDevRootPem = read_file(FIXTURES_DIR "/dev-roots.pem");
const std::string kRoguePem = read_file(FIXTURES_DIR "/rogue-root-ca.pem");
// openssl's reading of dev-roots.pem.
const DerCertificate kDevRootDer = bytes_of(read_file(TEST_DATA_DIR "/dev-root.der"));

std::string with_crlf(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

TEST(PemTest, ReadsTheDevelopmentRootAsOpensslDoes) {
  const auto certificates = parse_pem_certificates(kDevRootPem);
  ASSERT_TRUE(certificates.has_value()) << certificates.error().text();
  ASSERT_EQ(certificates->size(), 1u);
  EXPECT_EQ(certificates->front(), kDevRootDer);
}

TEST(PemTest, BundlesWithCommentsOtherBlocksAndCrLf) {
  const std::string bundle = "# development roots\n" + kDevRootPem +
                             "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n"
                             "Subject: rogue\n" +
                             with_crlf(kRoguePem);
  const auto certificates = parse_pem_certificates(bundle);
  ASSERT_TRUE(certificates.has_value()) << certificates.error().text();
  ASSERT_EQ(certificates->size(), 2u);
  EXPECT_EQ((*certificates)[0], kDevRootDer);
  EXPECT_EQ((*certificates)[1], parse_pem_certificates(kRoguePem).value().front());
  EXPECT_NE((*certificates)[0], (*certificates)[1]);
}

TEST(PemTest, BrokenOrEmptyTextsFail) {
  const std::string body = kDevRootPem.substr(kDevRootPem.find('\n') + 1);
  const std::string cases[] = {
      "",
      "no certificates here\n",
      "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n",
      "-----BEGIN CERTIFICATE-----\nAAAA\n",                               // no end line
      "-----BEGIN CERTIFICATE-----\nAAAA\n-----END X509 CRL-----\n",       // another end
      "-----BEGIN CERTIFICATE-----\n-----END CERTIFICATE-----\n",          // empty
      "-----BEGIN CERTIFICATE-----\nAA*A\n-----END CERTIFICATE-----\n",    // not base64
      "-----BEGIN CERTIFICATE-----\nAAA\n-----END CERTIFICATE-----\n",     // cut quantum
      "-----BEGIN CERTIFICATE",                                            // cut line
      kDevRootPem.substr(0, kDevRootPem.size() / 2),                       // cut block
      kDevRootPem + "-----BEGIN CERTIFICATE-----\n" + body.substr(0, 10),  // good, then cut
  };
  for (const std::string& text : cases) {
    const auto result = parse_pem_certificates(text);
    ASSERT_FALSE(result.has_value()) << text;
    EXPECT_EQ(result.error().kind(), SetupErrorKind::network);
  }
}

// Every file of the production root setting arrives in the compiled-in text, and each
// one is read; a file that merged into its neighbour or broke would show up here.
TEST(PemTest, CompiledInProductionRootsAllParse) {
  const auto certificates = split_der_certificates(build_settings::tls_roots_der);
  ASSERT_TRUE(certificates.has_value()) << certificates.error().text();
  EXPECT_EQ(certificates->size(), static_cast<std::size_t>(PRODUCTION_ROOT_FILES));
  for (const DerCertificate& der : *certificates) {
    ASSERT_GE(der.size(), 2u);
    EXPECT_EQ(der[0], 0x30) << "a DER certificate is a SEQUENCE";
  }
}

// The compiled-in form: DER certificates back to back, split at their own lengths.
TEST(DerRunTest, SplitsAtEachCertificatesLength) {
  const std::string dev(kDevRootDer.begin(), kDevRootDer.end());
  const DerCertificate rogue_der = parse_pem_certificates(kRoguePem).value().front();
  const std::string rogue(rogue_der.begin(), rogue_der.end());

  const auto certificates = split_der_certificates(dev + rogue + dev);
  ASSERT_TRUE(certificates.has_value()) << certificates.error().text();
  EXPECT_EQ(*certificates, (std::vector<DerCertificate>{kDevRootDer, rogue_der, kDevRootDer}));

  const struct {
    const char* name;
    std::string run;
  } broken[] = {
      {"empty", ""},
      {"cut by one byte", dev.substr(0, dev.size() - 1)},
      {"second cut inside its length", dev + dev.substr(0, 3)},
      {"not a sequence", "\x31" + dev.substr(1)},
      {"zero-length long form", std::string("\x30\x80", 2)},
      {"five length bytes", std::string("\x30\x85\x00\x00\x00\x00\x01\x00", 8)},
      {"length beyond the run", std::string("\x30\x84\xff\xff\xff\xff", 6)},
  };
  for (const auto& c : broken) {
    const auto result = split_der_certificates(c.run);
    ASSERT_FALSE(result.has_value()) << c.name;
    EXPECT_EQ(result.error().kind(), SetupErrorKind::network) << c.name;
  }
}

TEST(PemTest, IsOneOfComparesWholeCertificates) {
  const DerCertificate rogue = parse_pem_certificates(kRoguePem).value().front();
  const std::vector<DerCertificate> roots = {kDevRootDer};
  EXPECT_TRUE(is_one_of(kDevRootDer, roots));
  EXPECT_FALSE(is_one_of(rogue, roots));
  EXPECT_FALSE(is_one_of(std::span(kDevRootDer).first(kDevRootDer.size() - 1), roots));
  DerCertificate longer = kDevRootDer;
  longer.push_back(0);
  EXPECT_FALSE(is_one_of(longer, roots));
  EXPECT_FALSE(is_one_of(kDevRootDer, {}));
}

TEST(CertificateProblemTest, DecisionTable) {
  const struct {
    const char* name;
    ChainFacts facts;
    std::optional<std::string_view> problem;
  } cases[] = {
      {"clean chain to one of ours", {0, 0, true, false}, std::nullopt},
      // A chain the engine calls fine but whose top is not ours: some store other than
      // ours made it look trusted.
      {"clean chain, foreign top", {0, 0, false, false}, "untrusted certificate"},
      {"no path to our roots", {kTrustIsPartialChain, 0, false, false}, "untrusted certificate"},
      {"untrusted root", {kTrustIsUntrustedRoot, kCertUntrustedRoot, true, false}, "untrusted certificate"},
      {"bad signature", {kTrustIsNotSignatureValid, 0, true, false}, "untrusted certificate"},
      {"policy: chaining", {0, kCertChaining, true, false}, "untrusted certificate"},
      {"expired", {kTrustIsNotTimeValid, kCertExpired, true, false}, "certificate expired"},
      {"not yet valid", {kTrustIsNotTimeValid, kCertExpired, true, true}, "certificate not yet valid"},
      {"name", {0, kCertCnNoMatch, true, false}, "certificate name mismatch"},
      {"expired and wrong name", {kTrustIsNotTimeValid, kCertCnNoMatch, true, false}, "certificate expired"},
      {"foreign and expired",
       {kTrustIsNotTimeValid | kTrustIsPartialChain, kCertExpired, false, false},
       "untrusted certificate"},
      {"usage", {kTrustIsNotValidForUsage, kCertWrongUsage, true, false}, "certificate not for server use"},
      {"revoked", {kTrustIsRevoked, 0, true, false}, "certificate revoked"},
      {"unknown chain error", {0x00000200, 0, true, false}, "untrusted certificate"},
      {"unknown policy error", {0, 0x800B0111, true, false}, "untrusted certificate"},
  };
  for (const auto& c : cases) EXPECT_EQ(certificate_problem(c.facts), c.problem) << c.name;
}

TEST(CertificateProblemTest, SecureFailureFlags) {
  const struct {
    std::uint32_t flags;
    std::optional<std::string_view> text;
  } cases[] = {
      {0, std::nullopt},
      {kSecureFlagInvalidCa, "untrusted certificate"},
      {kSecureFlagCertCnInvalid, "certificate name mismatch"},
      {kSecureFlagCertDateInvalid, "certificate expired"},
      {kSecureFlagCertDateInvalid | kSecureFlagCertCnInvalid, "certificate expired"},
      {kSecureFlagCertCnInvalid | kSecureFlagInvalidCa, "untrusted certificate"},
      {kSecureFlagCertRevoked, "certificate revoked"},
      {kSecureFlagCertWrongUsage, "certificate not for server use"},
      {kSecureFlagInvalidCert, "invalid certificate"},
      {kSecureFlagSecurityChannelError, "secure channel error"},
      {0x00000100, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(secure_failure_text(c.flags), c.text) << std::hex << c.flags;
}

}  // namespace
}  // namespace setup
