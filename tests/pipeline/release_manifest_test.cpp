/*
 * Checks read_signed_manifest, which takes a configuration and the raw bytes of a manifest and its
 * signature document, and gives a manifest or an error. Signer makes a key pair with OpenSSL and
 * test_config puts the public half in the configuration, so signatures made here verify. Tests of
 * the signature pass both documents as they are; tests of the content sign each text first, or the
 * rules behind the signature would not be reached. Faults in the main members fail the manifest,
 * while faults in the file list members only leave the list out.
 */
#include "pipeline/release_manifest.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <array>
#include <memory>

#include "common/product.h"
#include "crypto/base64.h"

namespace setup {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Adds no terminator or newline: the signature covers exact bytes, and one more would break it.
Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

// A fixed Ed25519 key; OpenSSL signs, our code verifies.
class Signer {
 public:
  // The seed bytes run from 0x40 to 0x5F. A fixed seed gives the same key in each run, and as
  // Ed25519 uses no random numbers when signing, the same signatures too.
  Signer() {
    std::array<std::uint8_t, 32> seed{};
    for (std::size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<std::uint8_t>(0x40 + i);
    key_.reset(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size()));
    // Goes in as the room in the buffer, 32 bytes, and comes back as the number of bytes written.
    std::size_t length = public_key_.size();
    EVP_PKEY_get_raw_public_key(key_.get(), public_key_.data(), &length);
  }

  Bytes sign(std::string_view message) const {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    // The digest argument is null because Ed25519 hashes the message itself; OpenSSL wants the
    // whole message in one EVP_DigestSign call for it.
    EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key_.get());
    // Always 64 bytes for Ed25519: R in the first 32, S in the last 32. SignatureRules changes
    // each half by these positions.
    Bytes signature(64);
    std::size_t length = signature.size();
    EVP_DigestSign(context.get(), signature.data(), &length, reinterpret_cast<const unsigned char*>(message.data()),
                   message.size());
    return signature;
  }

  const std::array<std::uint8_t, 32>& public_key() const { return public_key_; }

 private:
  // The deleter is a function pointer, so it has to be named here; a default one would be null.
  // The constructor then fills in the key with reset, which keeps the deleter.
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key_{nullptr, EVP_PKEY_free};
  std::array<std::uint8_t, 32> public_key_{};
};

// Made on first use and then shared, so the key in the configuration and the signatures come from
// one pair.
const Signer& signer() {
  static const Signer instance;
  return instance;
}

ReleaseConfig test_config() {
  ReleaseConfig config;
  config.manifest_url = *parse_url("https://releases.orvanekell.com/patches/platform/win-x64/latest.json");
  config.signature_url = *parse_url("https://releases.orvanekell.com/patches/platform/win-x64/latest.json.sig");
  // Has to match the default in signature_document to the letter, or the tests would end with
  // untrusted_key before a signature is looked at.
  config.key_id = "zr-platform-2026-1";
  config.public_key = signer().public_key();
  config.user_agent = kUserAgent;
  return config;
}

// The texts are joined without escaping, so a key id with a quote or backslash would break the
// JSON. The signature covers the manifest alone, not this key id.
std::string signature_document(const Bytes& signature, std::string_view key_id = "zr-platform-2026-1") {
  return "{\"key_id\":\"" + std::string(key_id) + "\",\"signature\":\"" + base64_encode(signature) + "\"}";
}

std::string signature_document_for(std::string_view manifest) { return signature_document(signer().sign(manifest)); }

// Has the form the rules ask for, 64 lower-case hex digits. No archive is read in these tests, so
// it need not match one.
const std::string kDigest = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";

// Gives the two leading members in a valid form. Rows that vary the schema or the version write
// out the whole object instead.
std::string manifest_text(std::string_view members) {
  return "{\"schema_version\":1,\"version\":\"2.4.0\"," + std::string(members) + "}";
}

// Built at start-up from kDigest, which has to stay above it: objects in one file are initialised
// in the order they are defined.
const std::string kGoodManifest =
    manifest_text("\"archive_url\":\"builds/2.4.0.zip\",\"archive_sha256\":\"" + kDigest + "\",\"archive_size\":1234");

Result<ReleaseManifest> check(std::string_view manifest, std::string_view signature_doc,
                              const ReleaseConfig& config = test_config()) {
  return read_signed_manifest(config, bytes_of(manifest), bytes_of(signature_doc));
}

// Signs the very text it passes on, so a failure comes from what the manifest says and not from
// its signature.
Result<ReleaseManifest> check_signed(std::string_view manifest) {
  return check(manifest, signature_document_for(manifest));
}

TEST(ReadSignedManifestTest, AcceptsAProperlySignedManifest) {
  auto manifest = check_signed(kGoodManifest);
  ASSERT_TRUE(manifest) << manifest.error().text();
  EXPECT_EQ(manifest->version, "2.4.0");
  EXPECT_EQ(manifest->archive_url.href(), "https://releases.orvanekell.com/patches/platform/win-x64/builds/2.4.0.zip");
  EXPECT_EQ(manifest->archive_sha256, kDigest);
  EXPECT_EQ(manifest->archive_size, 1234u);
}

TEST(ReadSignedManifestTest, SignatureRules) {
  const Bytes good = signer().sign(kGoodManifest);
  // Adding the group order L to S leaves the verification equation true, because L times the base
  // point is the neutral element. Only the rule that S must be below L can refuse this signature;
  // without it one message would have a second valid signature.
  Bytes s_plus_l = good;
  // S + L, L = 2^252 + 27742317777372353535851937790883648493 in little-endian bytes.
  const std::uint8_t order[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                  0xa2, 0xde, 0xf9, 0xde, 0x14, 0,    0,    0,    0,    0,    0,
                                  0,    0,    0,    0,    0,    0,    0,    0,    0,    0x10};
  // Adds from the lowest byte up. A sum is at most 255 + 255 + 1 = 511, so the low eight bits stay
  // and the carry is 0 or 1. As S starts below L, the result is below 2^254 and fits the 32 bytes
  // with no carry left.
  unsigned carry = 0;
  for (int i = 0; i < 32; ++i) {
    const unsigned sum = s_plus_l[32 + i] + order[i] + carry;
    s_plus_l[32 + i] = static_cast<std::uint8_t>(sum);
    carry = sum >> 8;
  }
  std::string unpadded = base64_encode(good);
  // 64 bytes encode to 88 characters ending in "=="; without those two, 86 are left.
  unpadded.resize(unpadded.size() - 2);
  Bytes flipped_r = good;
  // Byte 3 lies in R, so this row breaks the first half and the S + L row the second.
  flipped_r[3] ^= 0x01;

  struct Row {
    const char* name;
    std::string manifest;
    std::string signature_doc;
    SetupErrorKind kind;
  };
  // The expected kinds fix the order of the checks. The key id is compared before the signature is
  // decoded, so a foreign id with an undecodable signature is untrusted_key. The signature is
  // verified before the manifest is parsed, so a cut-off body is signature_invalid and not
  // manifest_invalid. A signature document that cannot be read counts as a bad signature.
  const Row rows[] = {
      {"one space added after signing", kGoodManifest + " ", signature_document(good),
       SetupErrorKind::signature_invalid},
      {"S + L", kGoodManifest, signature_document(s_plus_l), SetupErrorKind::signature_invalid},
      {"R flipped", kGoodManifest, signature_document(flipped_r), SetupErrorKind::signature_invalid},
      {"86 characters without padding", kGoodManifest,
       "{\"key_id\":\"zr-platform-2026-1\",\"signature\":\"" + unpadded + "\"}", SetupErrorKind::signature_invalid},
      {"63 bytes", kGoodManifest, signature_document(Bytes(good.begin(), good.end() - 1)),
       SetupErrorKind::signature_invalid},
      {"another key id, garbage signature", kGoodManifest,
       "{\"key_id\":\"zr-platform-2026-2\",\"signature\":\"not base64 at all\"}", SetupErrorKind::untrusted_key},
      {"key id differs in case", kGoodManifest, signature_document(good, "ZR-platform-2026-1"),
       SetupErrorKind::untrusted_key},
      {"signature document not JSON", kGoodManifest, "key_id=zr", SetupErrorKind::signature_invalid},
      {"signature member twice", kGoodManifest,
       "{\"key_id\":\"zr-platform-2026-1\",\"signature\":\"" + base64_encode(good) + "\",\"signature\":\"" +
           base64_encode(good) + "\"}",
       SetupErrorKind::signature_invalid},
      {"signature member missing", kGoodManifest, "{\"key_id\":\"zr-platform-2026-1\"}",
       SetupErrorKind::signature_invalid},
      {"trailing data", kGoodManifest, signature_document(good) + "x", SetupErrorKind::signature_invalid},
      {"unsigned manifest with a broken body is never parsed", "{\"schema_version\":", signature_document(good),
       SetupErrorKind::signature_invalid},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto manifest = check(row.manifest, row.signature_doc);
    ASSERT_FALSE(manifest);
    EXPECT_EQ(manifest.error(), SetupError(row.kind));
  }
}

TEST(ReadSignedManifestTest, SignatureDocumentAsArrayIsAccepted) {
  // In an array the members go by position: the key id first, then the signature.
  const std::string doc = "[\"zr-platform-2026-1\",\"" + base64_encode(signer().sign(kGoodManifest)) + "\"]";
  EXPECT_TRUE(check(kGoodManifest, doc));
}

TEST(ReadSignedManifestTest, PublicKeyThatIsNotACurvePointIsUntrusted) {
  ReleaseConfig config = test_config();
  // The top bit of the last byte is the sign of x, which leaves y with 255 set bits, while p is
  // 2^255 - 19. The signature is a good one from the test key, so the error has to name the key.
  config.public_key.fill(0xFF);  // y = 2^255 - 1 is not below p
  auto manifest = check(kGoodManifest, signature_document_for(kGoodManifest), config);
  ASSERT_FALSE(manifest);
  EXPECT_EQ(manifest.error(), SetupError(SetupErrorKind::untrusted_key));
}

TEST(ReadSignedManifestTest, ManifestRulesAfterTheSignatureVerified) {
  const std::string sha = "\"archive_sha256\":\"" + kDigest + "\"";
  const std::string url = "\"archive_url\":\"builds/2.4.0.zip\"";
  // Sizes from 1 to 1073741824 (1 GiB) are accepted. Zero and 1073741825 are both
  // archive_too_large, while -1 already fails as JSON because it does not fit the member's type.
  const std::string size = "\"archive_size\":1234";
  struct Row {
    std::string manifest;
    SetupError error;
  };
  // The detail names the member that failed, or "json" if the text does not fit the expected
  // shape: schema_version missing or given as text is "json", but a missing archive_url is named.
  // An address that cannot be parsed is manifest_invalid. One that parses but has another host,
  // plain http, another port or a query is unsafe_url.
  const Row rows[] = {
      {"{\"schema_version\":2,\"version\":\"2.4.0\"," + url + "," + sha + "," + size + "}",
       SetupError(SetupErrorKind::manifest_invalid, "schema_version")},
      {"{\"schema_version\":\"1\",\"version\":\"2.4.0\"," + url + "," + sha + "," + size + "}",
       SetupError(SetupErrorKind::manifest_invalid, "json")},
      {"{\"version\":\"2.4.0\"," + url + "," + sha + "," + size + "}",
       SetupError(SetupErrorKind::manifest_invalid, "json")},
      {"{\"schema_version\":1,\"version\":\"v2.4.0\"," + url + "," + sha + "," + size + "}",
       SetupError(SetupErrorKind::manifest_invalid, "version")},
      {manifest_text(sha + "," + size), SetupError(SetupErrorKind::manifest_invalid, "archive_url")},
      {manifest_text("\"archive_url\":null," + sha + "," + size),
       SetupError(SetupErrorKind::manifest_invalid, "archive_url")},
      {manifest_text("\"archive_url\":\"https://[::1\"," + sha + "," + size),
       SetupError(SetupErrorKind::manifest_invalid, "archive_url")},
      {manifest_text("\"archive_url\":\"https://cdn.example/a.zip\"," + sha + "," + size),
       SetupError(SetupErrorKind::unsafe_url)},
      {manifest_text("\"archive_url\":\"http://releases.orvanekell.com/a.zip\"," + sha + "," + size),
       SetupError(SetupErrorKind::unsafe_url)},
      {manifest_text("\"archive_url\":\"a.zip?x=1\"," + sha + "," + size), SetupError(SetupErrorKind::unsafe_url)},
      {manifest_text("\"archive_url\":\"https://releases.orvanekell.com:8443/a.zip\"," + sha + "," + size),
       SetupError(SetupErrorKind::unsafe_url)},
      {manifest_text(url + "," + size), SetupError(SetupErrorKind::manifest_invalid, "archive_sha256")},
      {manifest_text(url + ",\"archive_sha256\":\"" + std::string(63, 'a') + "\"," + size),
       SetupError(SetupErrorKind::manifest_invalid, "archive_sha256")},
      {manifest_text(url + ",\"archive_sha256\":\"" + std::string(65, 'a') + "\"," + size),
       SetupError(SetupErrorKind::manifest_invalid, "archive_sha256")},
      {manifest_text(url + ",\"archive_sha256\":\"" + std::string(64, 'A') + "\"," + size),
       SetupError(SetupErrorKind::manifest_invalid, "archive_sha256")},
      {manifest_text(url + ",\"archive_sha256\":\"" + std::string(63, 'a') + "g\"," + size),
       SetupError(SetupErrorKind::manifest_invalid, "archive_sha256")},
      {manifest_text(url + "," + sha), SetupError(SetupErrorKind::manifest_invalid, "archive_size")},
      {manifest_text(url + "," + sha + ",\"archive_size\":null"),
       SetupError(SetupErrorKind::manifest_invalid, "archive_size")},
      {manifest_text(url + "," + sha + ",\"archive_size\":0"), SetupError(SetupErrorKind::archive_too_large)},
      {manifest_text(url + "," + sha + ",\"archive_size\":1073741825"), SetupError(SetupErrorKind::archive_too_large)},
      {manifest_text(url + "," + sha + ",\"archive_size\":-1"), SetupError(SetupErrorKind::manifest_invalid, "json")},
      // The first failing rule decides: the schema comes before the digest.
      {"{\"schema_version\":3,\"version\":\"2.4.0\"," + url + ",\"archive_sha256\":\"X\"," + size + "}",
       SetupError(SetupErrorKind::manifest_invalid, "schema_version")},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.manifest);
    auto manifest = check_signed(row.manifest);
    ASSERT_FALSE(manifest);
    EXPECT_EQ(manifest.error(), row.error);
  }
}

TEST(ReadSignedManifestTest, AcceptedVariants) {
  const std::string sha = "\"archive_sha256\":\"" + kDigest + "\"";
  struct Row {
    std::string manifest;
    const char* archive;
    std::uint64_t size;
  };
  // Relative addresses resolve against the manifest's own: from /patches/platform/win-x64/,
  // "../../files/client.zip" climbs two levels to /patches/files/client.zip, and "/x.zip" replaces
  // the whole path. An upper-case host with port 443 is the same origin. Unknown members such as
  // notes are skipped, nested values included. The array form gives the five members by position.
  const Row rows[] = {
      {manifest_text("\"notes\":{\"en\":[1,2,{\"x\":null}]},\"archive_url\":\"a.zip\"," + sha + ",\"archive_size\":1"),
       "https://releases.orvanekell.com/patches/platform/win-x64/a.zip", 1},
      {manifest_text("\"archive_url\":\"../../files/client.zip\"," + sha + ",\"archive_size\":1073741824"),
       "https://releases.orvanekell.com/patches/files/client.zip", 1073741824},
      {manifest_text("\"archive_url\":\"https://RELEASES.orvanekell.com:443/files/client.zip\"," + sha +
                     ",\"archive_size\":5"),
       "https://releases.orvanekell.com/files/client.zip", 5},
      {"[1,\"2.4.0\",\"/x.zip\",\"" + kDigest + "\",7]", "https://releases.orvanekell.com/x.zip", 7},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.manifest);
    auto manifest = check_signed(row.manifest);
    ASSERT_TRUE(manifest) << manifest.error().text();
    EXPECT_EQ(manifest->archive_url.href(), row.archive);
    EXPECT_EQ(manifest->archive_size, row.size);
  }
}

// The file list is an addition: the release installs whatever its members say, and only
// members the setup can use name a list to update by.
TEST(ReadSignedManifestTest, FileListMembersNameAListOrSayWhyNot) {
  // Ends in a comma so that list members can follow. This part is valid in each row that uses it,
  // which leaves the list members to decide the result.
  const std::string archive = "\"archive_url\":\"a.zip\",\"archive_sha256\":\"" + kDigest + "\",\"archive_size\":9,";
  const std::string sha = "\"files_sha256\":\"" + kDigest + "\"";
  struct Row {
    std::string manifest;
    const char* url;  // nullptr: no list
    // Empty in two cases: a list was accepted, or none was offered. A text means list members were
    // there but could not be used.
    const char* refusal;
  };
  // Three nulls count as no list, but one member missing beside the others is a refusal that names
  // it. The size may be 1 to 8388608 (8 MiB), so 8388609 and 0 are refused. A files_url of the
  // wrong type, 7, is reported for the members as a whole and, unlike a wrong type in a main
  // member, does not fail the manifest.
  const Row rows[] = {
      {manifest_text(archive + "\"files_url\":\"a.files.json\"," + sha + ",\"files_size\":8388608"),
       "https://releases.orvanekell.com/patches/platform/win-x64/a.files.json", ""},
      {manifest_text(archive + "\"files_url\":\"https://releases.orvanekell.com/l.json\"," + sha + ",\"files_size\":1"),
       "https://releases.orvanekell.com/l.json", ""},
      {manifest_text(archive + "\"files_url\":null,\"files_sha256\":null,\"files_size\":null,\"x\":1"), nullptr, ""},
      {"[1,\"2.4.0\",\"/x.zip\",\"" + kDigest + "\",7]", nullptr, ""},
      {manifest_text(archive + "\"files_url\":\"a.files.json\"," + sha), nullptr, "manifest files_size"},
      {manifest_text(archive + "\"files_url\":\"a.files.json\"," + sha + ",\"files_size\":8388609"), nullptr,
       "manifest files_size"},
      {manifest_text(archive + "\"files_url\":\"a.files.json\"," + sha + ",\"files_size\":0"), nullptr,
       "manifest files_size"},
      {manifest_text(archive + "\"files_url\":\"a.files.json\",\"files_sha256\":\"ABC\",\"files_size\":3"), nullptr,
       "manifest files_sha256"},
      {manifest_text(archive + sha + ",\"files_size\":3"), nullptr, "manifest files_url"},
      {manifest_text(archive + "\"files_url\":\"https://elsewhere.example/l.json\"," + sha + ",\"files_size\":3"),
       nullptr, "unsafe files_url"},
      {manifest_text(archive + "\"files_url\":\"http://releases.orvanekell.com/l.json\"," + sha + ",\"files_size\":3"),
       nullptr, "unsafe files_url"},
      {manifest_text(archive + "\"files_url\":7," + sha + ",\"files_size\":3"), nullptr, "manifest file list members"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.manifest);
    auto manifest = check_signed(row.manifest);
    ASSERT_TRUE(manifest) << manifest.error().text();
    EXPECT_EQ(manifest->archive_url.href().empty(), false);
    EXPECT_EQ(manifest->file_list_refusal, row.refusal);
    // Has to end the test on a mismatch, because the lines below dereference the list wherever a
    // row names an address.
    ASSERT_EQ(manifest->file_list.has_value(), row.url != nullptr);
    if (row.url) {
      EXPECT_EQ(manifest->file_list->url.href(), row.url);
      EXPECT_EQ(manifest->file_list->sha256, kDigest);
    }
  }
}

}  // namespace
}  // namespace setup
