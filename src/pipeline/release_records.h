#pragma once

// The two documents the release host serves: the release manifest and its
// detached signature. Only structure and JSON types are checked here; the
// values are judged by the caller, which reports each with its own detail.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace setup {

struct PlatformReleaseResponse {
  std::uint64_t schema_version = 0;
  std::string version;
  // A JSON null and a missing member both leave these empty.
  std::optional<std::string> archive_url;
  std::optional<std::string> archive_sha256;
  std::optional<std::uint64_t> archive_size;

  bool operator==(const PlatformReleaseResponse&) const = default;
};

// The members that name a release's file list. Only the object form carries them: the
// array form of the manifest stays its five values.
struct FileListMembers {
  std::optional<std::string> files_url;
  std::optional<std::string> files_sha256;
  std::optional<std::uint64_t> files_size;

  bool operator==(const FileListMembers&) const = default;
};

struct ReleaseSignatureResponse {
  std::string key_id;
  std::string signature;

  bool operator==(const ReleaseSignatureResponse&) const = default;
};

// Empty on any JSON error: syntax, trailing data, byte-order mark, depth, a
// duplicated or missing member, a wrong type or an unusable number.
std::optional<PlatformReleaseResponse> parse_platform_release(std::span<const std::uint8_t> bytes);
std::optional<PlatformReleaseResponse> parse_platform_release(std::string_view bytes);

// The file list's members of a manifest that parse_platform_release accepted: all empty for
// the array form and where none is given; empty on a JSON error in them (a wrong type, a
// member given twice).
std::optional<FileListMembers> parse_file_list_members(std::span<const std::uint8_t> bytes);

std::optional<ReleaseSignatureResponse> parse_release_signature(std::span<const std::uint8_t> bytes);
std::optional<ReleaseSignatureResponse> parse_release_signature(std::string_view bytes);

}  // namespace setup
