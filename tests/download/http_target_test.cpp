#include "download/http_target.h"

#include <gtest/gtest.h>

namespace setup {
namespace {

TEST(HttpTargetTest, PiecesOfFetchableAddresses) {
  const struct {
    const char* url;
    bool secure;
    const char* host;
    std::uint16_t port;
    const char* path;
  } cases[] = {
      {"https://releases.orvanekell.com/patches/platform/win-x64/latest.json", true, "releases.orvanekell.com", 443,
       "/patches/platform/win-x64/latest.json"},
      {"https://localhost:8443/a/b?x=1#fragment", true, "localhost", 8443, "/a/b?x=1"},
      {"http://127.0.0.1/x", false, "127.0.0.1", 80, "/x"},
      {"https://[::1]:9443/p", true, "::1", 9443, "/p"},
      {"https://h/a b/%41?q=a b&%zz", true, "h", 443, "/a%20b/%41?q=a%20b&%zz"},
      {"https://h?", true, "h", 443, "/?"},
      {"HTTPS://H:443", true, "h", 443, "/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const auto url = parse_url(c.url);
    ASSERT_TRUE(url.has_value());
    const auto target = http_target(*url);
    ASSERT_TRUE(target.has_value()) << target.error().text();
    EXPECT_EQ(target->secure, c.secure);
    EXPECT_EQ(target->host, c.host);
    EXPECT_EQ(target->port, c.port);
    EXPECT_EQ(target->path, c.path);
  }
}

TEST(HttpTargetTest, OtherSchemesAreRefused) {
  for (const char* text : {"ftp://h/x", "file:///C:/x", "wss://h/x", "data:,x"}) {
    const auto url = parse_url(text);
    ASSERT_TRUE(url.has_value()) << text;
    const auto target = http_target(*url);
    ASSERT_FALSE(target.has_value()) << text;
    EXPECT_EQ(target.error().kind(), SetupErrorKind::network);
  }
}

}  // namespace
}  // namespace setup
