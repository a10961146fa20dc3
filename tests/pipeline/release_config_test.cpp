/*
 * Checks how build_release_config turns release settings, an optional feed address, a chosen root
 * and a custom directory pair into one configuration or one error. Without a feed the addresses
 * are built from the release host. A given feed has to be https on that host and the default port,
 * and the rest of the manifest path is added to it. The signature address is the manifest address
 * with ".sig" behind it.
 */
#include "pipeline/release_config.h"

#include <gtest/gtest.h>

#include "common/product.h"
#include "common/utf.h"

namespace setup {
namespace {

// 32 bytes 0x01..0x20 in standard base64.
constexpr std::string_view kKey = "AQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0eHyA=";
constexpr ReleaseSettings kSettings = {"releases.orvanekell.com", kKey, "zr-platform-2026-1"};

TEST(BuildReleaseConfigTest, BuiltInAddressAndKey) {
  auto config = build_release_config(kSettings, std::nullopt, std::nullopt, std::nullopt);
  ASSERT_TRUE(config) << config.error().text();
  EXPECT_EQ(config->manifest_url.href(), "https://releases.orvanekell.com/patches/platform/win-x64/latest.json");
  EXPECT_EQ(config->signature_url.href(), "https://releases.orvanekell.com/patches/platform/win-x64/latest.json.sig");
  EXPECT_EQ(config->key_id, "zr-platform-2026-1");
  // The key counts up from 1, so byte i holds i + 1 and a shifted or swapped byte would show.
  for (std::size_t i = 0; i < 32; ++i) EXPECT_EQ(config->public_key[i], i + 1);
  EXPECT_EQ(config->user_agent, "OrvaneKellSetup/" + std::string(kProductVersion));
  EXPECT_FALSE(config->allow_loopback_http);
  EXPECT_FALSE(config->custom_directory_mode);
  EXPECT_EQ(config->explicit_root, std::nullopt);
}

TEST(BuildReleaseConfigTest, FeedChannels) {
  struct Row {
    const char* feed;
    const char* manifest;  // nullptr: refused with unsafe_url
  };
  // Accepted feeds come out in one form: scheme and host in lower case, port 443 dropped as the
  // https default, and one slash before the added part. An empty text is refused and does not mean
  // "no feed"; only nullopt selects the built-in address.
  const Row rows[] = {
      {"https://releases.orvanekell.com/patches/platform",
       "https://releases.orvanekell.com/patches/platform/win-x64/latest.json"},
      {"https://releases.orvanekell.com/patches/platform/",
       "https://releases.orvanekell.com/patches/platform/win-x64/latest.json"},
      {"HTTPS://Releases.OrvaneKell.com/patches/beta/",
       "https://releases.orvanekell.com/patches/beta/win-x64/latest.json"},
      {"https://releases.orvanekell.com:443/patches/beta",
       "https://releases.orvanekell.com/patches/beta/win-x64/latest.json"},
      {"https://releases.orvanekell.com:8443/patches/beta", nullptr},
      {"http://releases.orvanekell.com/patches/beta", nullptr},
      {"https://evil.example/patches/beta", nullptr},
      {"--updated", nullptr},
      {"", nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.feed);
    auto config = build_release_config(kSettings, std::string(row.feed), std::nullopt, std::nullopt);
    if (row.manifest == nullptr) {
      ASSERT_FALSE(config);
      EXPECT_EQ(config.error(), SetupError(SetupErrorKind::unsafe_url));
      continue;
    }
    ASSERT_TRUE(config);
    EXPECT_EQ(config->manifest_url.href(), row.manifest);
    EXPECT_EQ(config->signature_url.href(), std::string(row.manifest) + ".sig");
  }
}

TEST(BuildReleaseConfigTest, KeyMustBeStrictBase64OfExactly32Bytes) {
  // 32 bytes take 44 characters, the last group being three characters and one "=". Those three
  // carry 18 bits for 16 bits of data, so two are left over and must be zero: "yA=" passes, "yB="
  // sets one of them.
  const std::string_view bad_keys[] = {
      "AQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0eHw==",   // 31 bytes
      "AQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0eHyAh",   // 33 bytes
      "AQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0eHyA",    // padding missing
      " AQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0eHyA=",  // white space
      "AQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0eHyB=",   // unused bits set
      "",
  };
  for (const std::string_view key : bad_keys) {
    auto config =
        build_release_config({"releases.orvanekell.com", key, "id"}, std::nullopt, std::nullopt, std::nullopt);
    ASSERT_FALSE(config) << key;
    EXPECT_EQ(config.error(), SetupError(SetupErrorKind::untrusted_key));
  }
}

TEST(BuildReleaseConfigTest, UnusableReleaseHostIsUnsafeUrl) {
  // The key is a valid one, so the space in the host alone decides the error.
  auto config = build_release_config({"bad host", kKey, "id"}, std::nullopt, std::nullopt, std::nullopt);
  ASSERT_FALSE(config);
  EXPECT_EQ(config.error(), SetupError(SetupErrorKind::unsafe_url));
}

TEST(BuildReleaseConfigTest, CustomDirectoriesReplaceTheChosenRoot) {
  const auto chosen = path_from_text("E:\\Picked");
  const CustomDirectoryPair custom{path_from_text("D:\\Games"), path_from_text("D:\\Games\\UserData")};

  // A chosen root by itself leaves the mode off, and with it the version guard on.
  auto windowed = build_release_config(kSettings, std::nullopt, chosen, std::nullopt);
  ASSERT_TRUE(windowed);
  EXPECT_EQ(windowed->explicit_root, chosen);
  EXPECT_FALSE(windowed->custom_directory_mode);

  // With both given, the pair's install directory wins over the chosen root and switches the mode
  // on.
  auto fixed = build_release_config(kSettings, std::nullopt, chosen, custom);
  ASSERT_TRUE(fixed);
  EXPECT_EQ(fixed->explicit_root, custom.install_dir);
  EXPECT_TRUE(fixed->custom_directory_mode);
}

TEST(BuildReleaseConfigTest, CompiledInSettingsMakeAValidConfiguration) {
  auto config = build_release_config(built_in_release_settings(), std::nullopt, std::nullopt, std::nullopt);
  ASSERT_TRUE(config) << config.error().text();
  // Only the path is compared, so the compiled-in host may change without touching this test.
  EXPECT_EQ(config->manifest_url.path, "/patches/platform/win-x64/latest.json");
}

}  // namespace
}  // namespace setup
