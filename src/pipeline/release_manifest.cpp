/*
 * Turns the fetched manifest and signature bytes into a release description, which comes into
 * being only once the signature holds. The signature is checked over the raw manifest bytes,
 * before they are parsed. The required fields are then judged one after another, and the first
 * failure ends the reading. The file list comes last, from a second parse of the same bytes, and
 * trouble there becomes a refusal text inside an otherwise accepted manifest.
 */
#include "pipeline/release_manifest.h"

#include "crypto/base64.h"
#include "crypto/ed25519.h"
#include "crypto/sha256.h"
#include "file_update/file_list.h"
#include "pipeline/release_records.h"
#include "pipeline/url_policy.h"
#include "pipeline/version.h"

namespace setup {
namespace {

Result<void> verify_signature(const ReleaseConfig& config, std::span<const std::uint8_t> manifest_bytes,
                              std::span<const std::uint8_t> signature_bytes) {
  const auto document = parse_release_signature(signature_bytes);
  if (!document) return fail(SetupErrorKind::signature_invalid);
  // The key is named before the signature text is looked at.
  if (document->key_id != config.key_id) return fail(SetupErrorKind::untrusted_key);

  const auto signature = base64_decode(document->signature);
  // The fixed 64-byte span below requires exactly this length; building it over a shorter buffer
  // would be undefined behaviour.
  if (!signature || signature->size() != 64) return fail(SetupErrorKind::signature_invalid);

  // A key that cannot be used is reported as untrusted, apart from a signature that does not
  // match; the latter leaves the switch for the common failure below.
  switch (ed25519_verify(config.public_key, std::span<const std::uint8_t, 64>(signature->data(), 64), manifest_bytes)) {
    case Ed25519Verdict::valid:
      return {};
    case Ed25519Verdict::invalid_public_key:
      return fail(SetupErrorKind::untrusted_key);
    case Ed25519Verdict::invalid_signature:
      break;
  }
  return fail(SetupErrorKind::signature_invalid);
}

bool is_lower_hex_digest(std::string_view text) { return digest_from_hex(text).has_value(); }

// The file list is an addition that setups which do not know it ignore: whatever is wrong
// with its members leaves the release to install by its whole archive, with the reason.
std::expected<std::optional<FileListReference>, std::string> read_file_list_reference(
    const ReleaseConfig& config, std::span<const std::uint8_t> manifest_bytes) {
  const auto members = parse_file_list_members(manifest_bytes);
  if (!members) return std::unexpected("manifest file list members");
  // Naming no list at all is not a refusal. A partly named one goes on and is refused:
  // `files_size` alone ends as "manifest files_url".
  if (!members->files_url && !members->files_sha256 && !members->files_size) return std::nullopt;
  if (!members->files_url) return std::unexpected("manifest files_url");
  auto url = parse_url(*members->files_url, &config.manifest_url);
  if (!url) return std::unexpected("manifest files_url");
  if (!check_archive_url(*url, config.manifest_url, config.allow_loopback_http)) {
    return std::unexpected("unsafe files_url");
  }
  if (!members->files_sha256 || !is_lower_hex_digest(*members->files_sha256)) {
    return std::unexpected("manifest files_sha256");
  }
  if (!members->files_size || *members->files_size == 0 || *members->files_size > kMaxFileListSize) {
    return std::unexpected("manifest files_size");
  }
  return FileListReference{std::move(*url), *members->files_sha256, *members->files_size};
}

}  // namespace

Result<ReleaseManifest> read_signed_manifest(const ReleaseConfig& config, std::span<const std::uint8_t> manifest_bytes,
                                             std::span<const std::uint8_t> signature_bytes) {
  // Must stay ahead of the parsing: the fields read below count as signed only because of this
  // check.
  TRY(verify_signature(config, manifest_bytes, signature_bytes));

  const auto record = parse_platform_release(manifest_bytes);
  if (!record) return fail(SetupErrorKind::manifest_invalid, "json");
  if (record->schema_version != 1) return fail(SetupErrorKind::manifest_invalid, "schema_version");
  if (!parse_version(record->version)) return fail(SetupErrorKind::manifest_invalid, "version");

  if (!record->archive_url) return fail(SetupErrorKind::manifest_invalid, "archive_url");
  auto archive_url = parse_url(*record->archive_url, &config.manifest_url);
  if (!archive_url) return fail(SetupErrorKind::manifest_invalid, "archive_url");
  if (!check_archive_url(*archive_url, config.manifest_url, config.allow_loopback_http)) {
    return fail(SetupErrorKind::unsafe_url);
  }

  if (!record->archive_sha256 || !is_lower_hex_digest(*record->archive_sha256)) {
    return fail(SetupErrorKind::manifest_invalid, "archive_sha256");
  }
  if (!record->archive_size) return fail(SetupErrorKind::manifest_invalid, "archive_size");
  // Zero shares the error kind of an oversized archive. The cap itself is allowed: 1073741824
  // passes, 1073741825 fails.
  if (*record->archive_size == 0 || *record->archive_size > kMaxArchiveSize) {
    return fail(SetupErrorKind::archive_too_large);
  }

  ReleaseManifest manifest{
      record->version, std::move(*archive_url), *record->archive_sha256, *record->archive_size, std::nullopt, {}};
  // This tests for a refusal, not for a list: an empty optional also counts as success, leaving
  // both `file_list` and `file_list_refusal` empty, and staging then takes the whole archive
  // without logging a reason.
  if (auto file_list = read_file_list_reference(config, manifest_bytes)) {
    manifest.file_list = std::move(*file_list);
  } else {
    manifest.file_list_refusal = std::move(file_list.error());
  }
  return manifest;
}

}  // namespace setup
