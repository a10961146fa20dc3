#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/custom_directories.h"
#include "common/setup_error.h"
#include "url/url.h"

namespace setup {

// Everything one pipeline run needs to know about where the release comes from.
struct ReleaseConfig {
  Url manifest_url;
  Url signature_url;
  std::string key_id;
  std::array<std::uint8_t, 32> public_key{};
  bool allow_loopback_http = false;
  std::string user_agent;
  std::optional<std::filesystem::path> explicit_root;
  bool custom_directory_mode = false;
};

// Where the release's file list lies and what it must be.
struct FileListReference {
  Url url;
  std::string sha256;  // 64 lower-case hexadecimal digits
  std::uint64_t size = 0;
};

// The signed facts about the release to install.
struct ReleaseManifest {
  std::string version;
  Url archive_url;
  std::string archive_sha256;  // 64 lower-case hexadecimal digits
  std::uint64_t archive_size = 0;
  // A file list the run may update by; none when the manifest names none or names it in a
  // way the setup cannot use, which `file_list_refusal` then says (the release still
  // installs by its whole archive).
  std::optional<FileListReference> file_list;
  std::string file_list_refusal;
};

// The compiled-in trust anchor; separate so tests can build configurations of their own.
struct ReleaseSettings {
  std::string_view release_host;
  std::string_view signing_key;  // standard base64 of 32 bytes
  std::string_view signing_key_id;
};
ReleaseSettings built_in_release_settings();

Result<ReleaseConfig> build_release_config(const ReleaseSettings& settings, const std::optional<std::string>& feed,
                                           const std::optional<std::filesystem::path>& chosen_root,
                                           const std::optional<CustomDirectoryPair>& custom_directories);

// The same with the built-in settings.
Result<ReleaseConfig> build_release_config(const std::optional<std::string>& feed,
                                           const std::optional<std::filesystem::path>& chosen_root,
                                           const std::optional<CustomDirectoryPair>& custom_directories);

}  // namespace setup
