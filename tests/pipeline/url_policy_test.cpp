/*
 * Checks the rules for which addresses a release may come from. A feed address is turned into the
 * address of its manifest or refused, and an archive address is then judged against the manifest
 * it was named by. The tables give addresses as text and go through the real parser first, so they
 * also depend on how it normalises hosts, ports and dot segments. Between the two groups,
 * same_origin is tested alone, because its answer does not cover the scheme.
 */
#include "pipeline/url_policy.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace setup {
namespace {

constexpr const char* kReleaseHost = "releases.orvanekell.com";
// Must stay equal to what the platform feed expands to; a test below compares the two. It is also
// the manifest that the archive tables resolve against.
constexpr const char* kBuiltInManifest = "https://releases.orvanekell.com/patches/platform/win-x64/latest.json";

// Resolves relative text when a base is given. A text that does not parse is a mistake in the
// table: it is recorded as a failure and an empty Url is returned, because gtest's fatal
// assertions cannot be used in a function that returns a value.
Url parse_or_die(const std::string& text, const Url* base = nullptr) {
  std::optional<Url> url = parse_url(text, base);
  if (!url) ADD_FAILURE() << "test address does not parse: " << text;
  return url.value_or(Url{});
}

struct FeedCase {
  const char* feed;
  const char* manifest;  // nullptr: refused
};

// The accepted rows show what is normalised: one trailing slash makes no difference, scheme and
// host become lower case, and :443 disappears as the default port of https. The path needs
// something below /patches/, so /patches alone is refused. Two dots are refused anywhere in the
// text, even in a..b, where they are not a path segment. In the row with a backslash, the parser
// ends the host there, so the host is other.example and the rest is path.
const FeedCase kFeedCases[] = {
    {"https://releases.orvanekell.com/patches/platform", kBuiltInManifest},
    {"https://releases.orvanekell.com/patches/platform/", kBuiltInManifest},
    {"HTTPS://releases.orvanekell.com/patches/beta/",
     "https://releases.orvanekell.com/patches/beta/win-x64/latest.json"},
    {"https://Releases.OrvaneKell.COM/patches/beta",
     "https://releases.orvanekell.com/patches/beta/win-x64/latest.json"},
    {"https://releases.orvanekell.com:443/patches/beta",
     "https://releases.orvanekell.com/patches/beta/win-x64/latest.json"},
    {"https://releases.orvanekell.com:8443/patches/beta", nullptr},
    {"http://releases.orvanekell.com/patches/beta", nullptr},
    {"https://releases.orvanekell.com/patches", nullptr},
    {"https://releases.orvanekell.com/other/patches/x", nullptr},
    {"https://releases.orvanekell.com/patches/../x", nullptr},
    {"https://releases.orvanekell.com/patches/a..b", nullptr},
    {"https://user@releases.orvanekell.com/patches/beta", nullptr},
    {"https://releases.orvanekell.com/patches/beta?channel=x", nullptr},
    {"https://releases.orvanekell.com/patches/beta#x", nullptr},
    {"https://other.example/patches/beta", nullptr},
    // A password alone, or an empty query or fragment, is still present.
    {"https://:secret@releases.orvanekell.com/patches/beta", nullptr},
    {"https://releases.orvanekell.com/patches/beta?", nullptr},
    {"https://releases.orvanekell.com/patches/beta#", nullptr},
    // The host is compared after parsing, so other spellings of another host
    // stay another host.
    {"https://releases.orvanekell.com./patches/beta", nullptr},
    {"https://releases.orvanekell.com.other.example/patches/beta", nullptr},
    {"https://other.example\\@releases.orvanekell.com/patches/beta", nullptr},
    // "%2e%2e" is no ".." in the text, but the parser folds it, and what it
    // folds to must still be under /patches/.
    {"https://releases.orvanekell.com/patches/%2e%2e/x", nullptr},
    {"", nullptr},
    {"releases.orvanekell.com/patches/beta", nullptr},
};

TEST(CheckFeedUrl, TableOfFeeds) {
  for (const FeedCase& c : kFeedCases) {
    SCOPED_TRACE(c.feed);
    const std::optional<Url> manifest = check_feed_url(c.feed, kReleaseHost);
    if (c.manifest == nullptr) {
      EXPECT_EQ(manifest, std::nullopt);
      // A refused feed has no address to compare, and going on would dereference an empty
      // optional.
      continue;
    }
    ASSERT_TRUE(manifest.has_value());
    // Compares the serialised form, so the table also fixes how the result is spelled.
    EXPECT_EQ(manifest->href(), c.manifest);
  }
}

TEST(CheckFeedUrl, PlatformFeedGivesExactlyTheBuiltInAddress) {
  const std::optional<Url> manifest = check_feed_url("https://releases.orvanekell.com/patches/platform", kReleaseHost);
  ASSERT_TRUE(manifest.has_value());
  // Compares the parsed addresses part by part instead of as text, so a feed naming the platform
  // folder is interchangeable with the built-in address.
  EXPECT_EQ(*manifest, parse_or_die(kBuiltInManifest));
}

TEST(CheckFeedUrl, ReleaseHostIsTheBuildsOwn) {
  // A development build talks to localhost; the production host is then foreign.
  EXPECT_EQ(check_feed_url("https://localhost/patches/beta", "localhost")->href(),
            "https://localhost/patches/beta/win-x64/latest.json");
  // The same feed is accepted in the table above, where the release host is the production one;
  // only the second argument differs.
  EXPECT_EQ(check_feed_url("https://releases.orvanekell.com/patches/beta", "localhost"), std::nullopt);
}

TEST(SameOrigin, ComparesHostAndEffectivePort) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  const Case kCases[] = {
      {"https://h/a", "https://h:443/b", true},
      {"https://h/a", "https://h:8443/a", false},
      {"https://h/a", "https://g/a", false},
      // The schemes are not compared: 443 is 443 either way.
      {"https://h/", "http://h:443/", true},
      {"https://h/", "http://h/", false},
      {"http://127.0.0.1/", "http://2130706433/", true},
      // Both hosts absent.
      {"mailto:a", "mailto:b", true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    EXPECT_EQ(same_origin(parse_or_die(c.a), parse_or_die(c.b)), c.same);
    // The swapped call checks that the answer does not depend on the order of the arguments.
    EXPECT_EQ(same_origin(parse_or_die(c.b), parse_or_die(c.a)), c.same);
  }
}

struct ArchiveCase {
  const char* archive;  // resolved against the manifest address first
  bool accepted;
};

TEST(CheckArchiveUrl, TableAgainstBuiltInManifest) {
  const Url manifest = parse_or_die(kBuiltInManifest);
  // An archive may lie anywhere on the manifest's host, not just under /patches/. The manifest's
  // folder is three levels deep, so the fourth .. in the third row has nothing left to remove and
  // the path becomes /other/client.zip. The form starting with // takes over only the scheme and
  // brings its own host, so it is refused like the full address of that host.
  const ArchiveCase kCases[] = {
      {"https://releases.orvanekell.com/files/client.zip", true},
      {"builds/client.zip", true},
      {"../../../../other/client.zip", true},
      {"https://releases.orvanekell.com:443/files/client.zip", true},
      {"https://releases.orvanekell.com:8443/files/client.zip", false},
      {"http://releases.orvanekell.com/files/client.zip", false},
      {"https://other.example/files/client.zip", false},
      {"//other.example/files/client.zip", false},
      {"https://releases.orvanekell.com/files/client.zip?x=1", false},
      {"https://releases.orvanekell.com/files/client.zip#x", false},
      {"https://user:pw@releases.orvanekell.com/files/client.zip", false},
      {"http://127.0.0.1/files/client.zip", false},
      {"ftp://releases.orvanekell.com/files/client.zip", false},
      {"file:///C:/client.zip", false},
  };
  for (const ArchiveCase& c : kCases) {
    SCOPED_TRACE(c.archive);
    // Resolving comes before the check, because check_archive_url takes an address that is already
    // absolute.
    const Url archive = parse_or_die(c.archive, &manifest);
    EXPECT_EQ(check_archive_url(archive, manifest, false), c.accepted);
  }
}

TEST(CheckArchiveUrl, RelativeArchiveLandsInTheManifestFolder) {
  const Url manifest = parse_or_die(kBuiltInManifest);
  // A relative name replaces the last segment of the manifest's path: latest.json goes and
  // builds/2.4.0.zip takes its place in the same folder.
  for (const char* name : {"builds/2.4.0.zip", "builds/client.zip"}) {
    SCOPED_TRACE(name);
    const Url archive = parse_or_die(name, &manifest);
    EXPECT_EQ(archive.scheme, "https");
    EXPECT_EQ(archive.host, kReleaseHost);
    // The port stays absent instead of being filled in with 443, as the manifest's address has
    // none either.
    EXPECT_EQ(archive.port, std::nullopt);
    EXPECT_EQ(archive.path, "/patches/platform/win-x64/" + std::string(name));
    EXPECT_TRUE(check_archive_url(archive, manifest, false));
  }
}

TEST(CheckArchiveUrl, LoopbackHttpOnlyWhenAllowedAndMatchingTheManifest) {
  struct Case {
    const char* manifest;
    const char* archive;
    bool allow_loopback_http;
    bool accepted;
  };
  const Case kCases[] = {
      {"http://127.0.0.1:8443/patches/m.json", "http://127.0.0.1:8443/a.zip", true, true},
      {"http://localhost/patches/m.json", "http://localhost:80/a.zip", true, true},
      {"http://[::1]:9000/patches/m.json", "http://[0::1]:9000/a.zip", true, true},
      {"http://127.0.0.1:8443/patches/m.json", "http://127.0.0.1:8443/a.zip", false, false},
      {"http://127.0.0.1:8443/patches/m.json", "http://127.0.0.1:9000/a.zip", true, false},
      {"http://127.0.0.1/patches/m.json", "http://localhost/a.zip", true, false},
      {"http://10.0.0.1/patches/m.json", "http://10.0.0.1/a.zip", true, false},
      {"http://localhost./patches/m.json", "http://localhost./a.zip", true, false},
      {"http://127.0.0.1/patches/m.json", "http://u@127.0.0.1/a.zip", true, false},
      {"http://127.0.0.1/patches/m.json", "http://127.0.0.1/a.zip?x", true, false},
      {"ftp://127.0.0.1/patches/m.json", "ftp://127.0.0.1/a.zip", true, false},
      // Same origin, other scheme: https on port 443 next to an http manifest
      // on port 443 is still refused.
      {"http://localhost:443/patches/m.json", "https://localhost/a.zip", true, false},
      {"https://localhost/patches/m.json", "http://localhost:443/a.zip", true, false},
      // The https rule does not depend on the flag.
      {"https://localhost/patches/m.json", "https://localhost/a.zip", true, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.manifest) + " -> " + c.archive);
    // Both addresses are absolute, so the archive is parsed without a base.
    EXPECT_EQ(check_archive_url(parse_or_die(c.archive), parse_or_die(c.manifest), c.allow_loopback_http), c.accepted);
  }
}

}  // namespace
}  // namespace setup
