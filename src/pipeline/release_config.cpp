/*
 * Assembles the configuration of one run from the release settings, an optional feed and the
 * folder choices. The manifest address is settled first, because the signature address is derived
 * from it. The first input that cannot be used ends the build with an error, so a caller gets a
 * complete configuration or none.
 */
#include "pipeline/release_config.h"

#include <algorithm>

#include "common/build_settings.h"
#include "common/product.h"
#include "crypto/base64.h"
#include "pipeline/url_policy.h"

namespace setup {

ReleaseSettings built_in_release_settings() {
  return {build_settings::release_host, build_settings::signing_key, build_settings::signing_key_id};
}

Result<ReleaseConfig> build_release_config(const ReleaseSettings& settings, const std::optional<std::string>& feed,
                                           const std::optional<std::filesystem::path>& chosen_root,
                                           const std::optional<CustomDirectoryPair>& custom_directories) {
  ReleaseConfig config;

  std::optional<Url> manifest_url;
  if (feed) {
    manifest_url = check_feed_url(*feed, settings.release_host);
  } else {
    manifest_url = parse_url("https://" + std::string(settings.release_host) + "/patches/platform/win-x64/latest.json");
  }
  // A rejected feed fails here too; it does not fall back to the default address.
  if (!manifest_url) return fail(SetupErrorKind::unsafe_url);
  config.manifest_url = std::move(*manifest_url);

  const auto key = base64_decode(settings.signing_key);
  // The size must match before the copy, which writes as many bytes as were decoded into a 32-byte
  // array.
  if (!key || key->size() != config.public_key.size()) return fail(SetupErrorKind::untrusted_key);
  std::copy(key->begin(), key->end(), config.public_key.begin());

  config.key_id = settings.signing_key_id;

  // The suffix goes on the end of the whole address: "latest.json" gives "latest.json.sig".
  auto signature_url = parse_url(config.manifest_url.href() + ".sig");
  if (!signature_url) return fail(SetupErrorKind::unsafe_url);
  config.signature_url = std::move(*signature_url);

  // The custom pair wins over `chosen_root`, and its mode also makes the run skip the downgrade
  // check.
  if (custom_directories) {
    config.explicit_root = custom_directories->install_dir;
    config.custom_directory_mode = true;
  } else {
    config.explicit_root = chosen_root;
    config.custom_directory_mode = false;
  }

  config.user_agent = kUserAgent;
  config.allow_loopback_http = false;
  return config;
}

Result<ReleaseConfig> build_release_config(const std::optional<std::string>& feed,
                                           const std::optional<std::filesystem::path>& chosen_root,
                                           const std::optional<CustomDirectoryPair>& custom_directories) {
  return build_release_config(built_in_release_settings(), feed, chosen_root, custom_directories);
}

}  // namespace setup
