#include "url/url.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

// Expected values were checked against Node's URL class; compare_with_node.mjs
// does the same for thousands of generated inputs.

namespace setup {
namespace {

struct ComponentCase {
  const char* input;
  const char* href;
  const char* username;
  const char* password;
  std::optional<std::string> host;
  std::optional<uint16_t> port;
  const char* path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;
};

const ComponentCase kComponentCases[] = {
    // Normalisation of scheme, host and default port.
    {"HtTpS://Releases.OrvaneKell.COM:443/a", "https://releases.orvanekell.com/a", "", "", "releases.orvanekell.com",
     std::nullopt, "/a", std::nullopt, std::nullopt},
    {"http://h:443/", "http://h:443/", "", "", "h", 443, "/", std::nullopt, std::nullopt},
    {"http://h:0080/", "http://h/", "", "", "h", std::nullopt, "/", std::nullopt, std::nullopt},
    {"http://h:0/", "http://h:0/", "", "", "h", 0, "/", std::nullopt, std::nullopt},
    {"http://h:65535", "http://h:65535/", "", "", "h", 65535, "/", std::nullopt, std::nullopt},
    {"http://h:/", "http://h/", "", "", "h", std::nullopt, "/", std::nullopt, std::nullopt},
    // Trimming, tab/newline removal, backslashes.
    {"\x01 http://h/p \x1f", "http://h/p", "", "", "h", std::nullopt, "/p", std::nullopt, std::nullopt},
    {"ht\ttp://h\n.c/a\rb", "http://h.c/ab", "", "", "h.c", std::nullopt, "/ab", std::nullopt, std::nullopt},
    {"https:\\\\h\\a\\b", "https://h/a/b", "", "", "h", std::nullopt, "/a/b", std::nullopt, std::nullopt},
    {"https:h/x", "https://h/x", "", "", "h", std::nullopt, "/x", std::nullopt, std::nullopt},
    // User information: the last '@' ends it, the first ':' splits it.
    {"http://user@h@i/", "http://user%40h@i/", "user%40h", "", "i", std::nullopt, "/", std::nullopt, std::nullopt},
    {"http://a:b:c@h/", "http://a:b%3Ac@h/", "a", "b%3Ac", "h", std::nullopt, "/", std::nullopt, std::nullopt},
    {"http://:@h/", "http://h/", "", "", "h", std::nullopt, "/", std::nullopt, std::nullopt},
    {"http://u ^|;=[]:p@h/", "http://u%20%5E%7C%3B%3D%5B%5D:p@h/", "u%20%5E%7C%3B%3D%5B%5D", "p", "h", std::nullopt,
     "/", std::nullopt, std::nullopt},
    // IPv4 in all its number forms.
    {"http://0x7f.1/", "http://127.0.0.1/", "", "", "127.0.0.1", std::nullopt, "/", std::nullopt, std::nullopt},
    {"http://2130706433/", "http://127.0.0.1/", "", "", "127.0.0.1", std::nullopt, "/", std::nullopt, std::nullopt},
    {"http://127.1/", "http://127.0.0.1/", "", "", "127.0.0.1", std::nullopt, "/", std::nullopt, std::nullopt},
    {"http://0177.0x0.00.1./", "http://127.0.0.1/", "", "", "127.0.0.1", std::nullopt, "/", std::nullopt, std::nullopt},
    {"http://1.2.3.0x/", "http://1.2.3.0/", "", "", "1.2.3.0", std::nullopt, "/", std::nullopt, std::nullopt},
    {"http://1.16777215/", "http://1.255.255.255/", "", "", "1.255.255.255", std::nullopt, "/", std::nullopt,
     std::nullopt},
    {"http://%30%78%37%66.1/", "http://127.0.0.1/", "", "", "127.0.0.1", std::nullopt, "/", std::nullopt, std::nullopt},
    // Not a number at the end, so a domain.
    {"http://1.2.3.4../", "http://1.2.3.4../", "", "", "1.2.3.4..", std::nullopt, "/", std::nullopt, std::nullopt},
    {"http://1.2.3.4.5.x/", "http://1.2.3.4.5.x/", "", "", "1.2.3.4.5.x", std::nullopt, "/", std::nullopt,
     std::nullopt},
    // IPv6: compression of the first longest zero run, embedded IPv4.
    {"http://[::ffff:1.2.3.4]/", "http://[::ffff:102:304]/", "", "", "[::ffff:102:304]", std::nullopt, "/",
     std::nullopt, std::nullopt},
    {"http://[1:0:0:2::3:0]/", "http://[1::2:0:0:3:0]/", "", "", "[1::2:0:0:3:0]", std::nullopt, "/", std::nullopt,
     std::nullopt},
    {"http://[0:0:1:0:0:1:0:0]/", "http://[::1:0:0:1:0:0]/", "", "", "[::1:0:0:1:0:0]", std::nullopt, "/", std::nullopt,
     std::nullopt},
    {"http://[a:0:b:0:c:0:d:0]/", "http://[a:0:b:0:c:0:d:0]/", "", "", "[a:0:b:0:c:0:d:0]", std::nullopt, "/",
     std::nullopt, std::nullopt},
    {"http://[0ABC::DEF]:8080/", "http://[abc::def]:8080/", "", "", "[abc::def]", 8080, "/", std::nullopt,
     std::nullopt},
    {"http://[::]/", "http://[::]/", "", "", "[::]", std::nullopt, "/", std::nullopt, std::nullopt},
    // Percent-decoded, lower-cased host.
    {"http://%41%42c.COM/", "http://abc.com/", "", "", "abc.com", std::nullopt, "/", std::nullopt, std::nullopt},
    // Dot segments, in every spelling.
    {"http://h/a/%2e%2E/b/.%2e/c/%2E./d/%2e/e/../f", "http://h/d/f", "", "", "h", std::nullopt, "/d/f", std::nullopt,
     std::nullopt},
    {"http://h/../../a/b/..", "http://h/a/", "", "", "h", std::nullopt, "/a/", std::nullopt, std::nullopt},
    {"http://h/a%2e%2E/%2e%2e%2e", "http://h/a%2e%2E/%2e%2e%2e", "", "", "h", std::nullopt, "/a%2e%2E/%2e%2e%2e",
     std::nullopt, std::nullopt},
    {"http://h/a/..%2f/b", "http://h/a/..%2f/b", "", "", "h", std::nullopt, "/a/..%2f/b", std::nullopt, std::nullopt},
    // The three percent-encode sets differ; '^', '|' and '\'' stay in a path.
    {"http://h/a b\"<>`{}^|'?a b\"<>`{}'#a b\"<>`{}'",
     "http://h/a%20b%22%3C%3E%60%7B%7D^|'?a%20b%22%3C%3E`{}%27#a%20b%22%3C%3E%60{}'", "", "", "h", std::nullopt,
     "/a%20b%22%3C%3E%60%7B%7D^|'", "a%20b%22%3C%3E`{}%27", "a%20b%22%3C%3E%60{}'"},
    {"http://h/p?#", "http://h/p?#", "", "", "h", std::nullopt, "/p", "", ""},
    {"http://h/p?a#b#c", "http://h/p?a#b#c", "", "", "h", std::nullopt, "/p", "a", "b#c"},
    {"http://h/%zz%2?%zz", "http://h/%zz%2?%zz", "", "", "h", std::nullopt, "/%zz%2", "%zz", std::nullopt},
    // UTF-8 is percent-encoded; invalid UTF-8 reads as U+FFFD.
    {"http://h/\xc3\xbc?\xc3\xbc#\xc3\xbc", "http://h/%C3%BC?%C3%BC#%C3%BC", "", "", "h", std::nullopt, "/%C3%BC",
     "%C3%BC", "%C3%BC"},
    {"http://h/\xff\xc3(\xe0\x80", "http://h/%EF%BF%BD%EF%BF%BD(%EF%BF%BD%EF%BF%BD", "", "", "h", std::nullopt,
     "/%EF%BF%BD%EF%BF%BD(%EF%BF%BD%EF%BF%BD", std::nullopt, std::nullopt},
    // Schemes the policy refuses still parse the standard way.
    {"mailto:a@b.c?subject=x", "mailto:a@b.c?subject=x", "", "", std::nullopt, std::nullopt, "a@b.c", "subject=x",
     std::nullopt},
    {"file:///C|/x/../..", "file:///C:/", "", "", "", std::nullopt, "/C:/", std::nullopt, std::nullopt},
    {"file://LOCALHOST/x", "file:///x", "", "", "", std::nullopt, "/x", std::nullopt, std::nullopt},
    {"sc://H%C3%A9:99/a\\b?'", "sc://H%C3%A9:99/a\\b?'", "", "", "H%C3%A9", 99, "/a\\b", "'", std::nullopt},
    {"web+x:/.//p", "web+x:/.//p", "", "", std::nullopt, std::nullopt, "//p", std::nullopt, std::nullopt},
};

TEST(ParseUrl, ComponentsAndHref) {
  for (const ComponentCase& c : kComponentCases) {
    SCOPED_TRACE(c.input);
    const std::optional<Url> url = parse_url(c.input);
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(url->href(), c.href);
    EXPECT_EQ(url->username, c.username);
    EXPECT_EQ(url->password, c.password);
    EXPECT_EQ(url->host, c.host);
    EXPECT_EQ(url->port, c.port);
    EXPECT_EQ(url->path, c.path);
    EXPECT_EQ(url->query, c.query);
    EXPECT_EQ(url->fragment, c.fragment);
    // What the parser writes, it reads back unchanged.
    EXPECT_EQ(parse_url(url->href()), url);
  }
}

TEST(ParseUrl, InputEmbeddedNulIsPartOfTheText) {
  // The view's length, not a terminator, ends the input: the NUL is encoded.
  const std::string input("http://h/a\0b", 12);
  const std::optional<Url> url = parse_url(input);
  ASSERT_TRUE(url.has_value());
  EXPECT_EQ(url->path, "/a%00b");
}

TEST(ParseUrl, RefusesMalformedAddresses) {
  const char* const kInputs[] = {
      "", "   ", "h/p", "//h/p", "1http://h/", "http://", "http://a:b@/", "http://h:65536/", "http://h:-1/",
      "http://h:8a/", "http://h::80/", "http://h:99999999999/", "http://:443/",
      // Forbidden host code points, also when percent-encoded.
      "http://a b/", "http://a<b/", "http://a^b/", "http://a|b/", "http://a%25b/", "http://a%00b/", "http://a%7Fb/",
      "http://a%2Fb/", "http://a%3Ab/",
      // IPv4 that ends in a number but is not one.
      "http://1.2.3.4.5/", "http://256.0.0.1/", "http://1.16777216/", "http://4294967296/", "http://0x100000000/",
      "http://1.2.3.09/", "http://foo.09/", "http://foo.0x/", "http://999999999999999999999999.1/", "http://1..2/",
      // IPv6 syntax.
      "http://[::1/", "http://[::1]x/", "http://[1::2::3]/", "http://[:1]/", "http://[1:]/", "http://[12345::]/",
      "http://[1:2:3:4:5:6:7:8:9]/", "http://[1:2:3:4:5:6:7::8]/", "http://[::1.2.3]/", "http://[::1.2.3.4.5]/",
      "http://[::01.2.3.4]/", "http://[::1.2.3.256]/", "http://[1:2:3:4:5:6:7:1.2.3.4]/", "http://[%3A%3A1]/",
      "http://[::1%251]/",
      // Opaque hosts of other schemes still exclude the forbidden code points.
      "sc://a b/", "sc://a<b/", "foo://a:b@"};
  for (const char* input : kInputs) {
    SCOPED_TRACE(input);
    UrlParseFailure failure;
    EXPECT_EQ(parse_url(input, nullptr, &failure), std::nullopt);
    EXPECT_EQ(failure.kind, UrlParseFailure::Kind::invalid);
  }
}

TEST(ParseUrl, RefusesHostsThatNeedIdna) {
  struct Case {
    const char* input;
    const char* refused_host;
  };
  const Case kCases[] = {
      {"http://\xc3\xb1.example/", "\xc3\xb1.example"},
      {"http://%C3%B1.example/", "\xc3\xb1.example"},
      // Fullwidth letters and a soft hyphen map to plain ASCII under IDNA;
      // refusing them keeps look-alikes from matching a trusted host.
      {"http://\xef\xbc\xa8/", "\xef\xbc\xa8"},
      {"http://a\xc2\xad"
       "b/",
       "a\xc2\xad"
       "b"},
      {"http://\xff/", "\xef\xbf\xbd"},
      {"http://%FF/", "\xff"},
      {"http://XN--ZCA.example/", "XN--ZCA.example"},
      {"http://a.xn--nxasmq6b/", "a.xn--nxasmq6b"},
      {"file://\xc3\xb1/x", "\xc3\xb1"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.input);
    UrlParseFailure failure;
    EXPECT_EQ(parse_url(c.input, nullptr, &failure), std::nullopt);
    EXPECT_EQ(failure.kind, UrlParseFailure::Kind::idna_host);
    EXPECT_EQ(failure.host, c.refused_host);
  }
  // "xn--" only matters as the start of a label.
  EXPECT_EQ(parse_url("http://axn--b.example/")->host, "axn--b.example");
  // A non-special scheme's host is opaque and never goes through IDNA.
  EXPECT_EQ(parse_url("sc://\xc3\xb1/")->host, "%C3%B1");
}

struct ResolutionCase {
  const char* base;
  const char* reference;
  const char* href;  // nullptr: refused
};

// The normal and abnormal examples of RFC 3986 section 5.4 (where the URL
// standard reads them the same way), then the standard's own rules.
const ResolutionCase kResolutionCases[] = {
    {"http://a/b/c/d;p?q", "g:h", "g:h"},
    {"http://a/b/c/d;p?q", "g", "http://a/b/c/g"},
    {"http://a/b/c/d;p?q", "./g", "http://a/b/c/g"},
    {"http://a/b/c/d;p?q", "g/", "http://a/b/c/g/"},
    {"http://a/b/c/d;p?q", "/g", "http://a/g"},
    {"http://a/b/c/d;p?q", "//g", "http://g/"},
    {"http://a/b/c/d;p?q", "?y", "http://a/b/c/d;p?y"},
    {"http://a/b/c/d;p?q", "g?y", "http://a/b/c/g?y"},
    {"http://a/b/c/d;p?q", "#s", "http://a/b/c/d;p?q#s"},
    {"http://a/b/c/d;p?q", "g#s", "http://a/b/c/g#s"},
    {"http://a/b/c/d;p?q", ";x", "http://a/b/c/;x"},
    {"http://a/b/c/d;p?q", "", "http://a/b/c/d;p?q"},
    {"http://a/b/c/d;p?q", ".", "http://a/b/c/"},
    {"http://a/b/c/d;p?q", "..", "http://a/b/"},
    {"http://a/b/c/d;p?q", "../g", "http://a/b/g"},
    {"http://a/b/c/d;p?q", "../..", "http://a/"},
    {"http://a/b/c/d;p?q", "../../g", "http://a/g"},
    {"http://a/b/c/d;p?q", "../../../../g", "http://a/g"},
    {"http://a/b/c/d;p?q", "/./g", "http://a/g"},
    {"http://a/b/c/d;p?q", "/../g", "http://a/g"},
    {"http://a/b/c/d;p?q", "g.", "http://a/b/c/g."},
    {"http://a/b/c/d;p?q", "..g", "http://a/b/c/..g"},
    {"http://a/b/c/d;p?q", "./g/.", "http://a/b/c/g/"},
    {"http://a/b/c/d;p?q", "g;x=1/../y", "http://a/b/c/y"},
    {"http://a/b/c/d;p?q", "g?y/../x", "http://a/b/c/g?y/../x"},
    {"http://a/b/c/d;p?q", "g#s/../x", "http://a/b/c/g#s/../x"},
    // A special scheme equal to the base's is a relative reference...
    {"http://a/b/c/d;p?q", "http:g", "http://a/b/c/g"},
    // ...and a different special scheme is absolute, slashes or not.
    {"http://a/b/c/d;p?q", "https:g", "https://g/"},
    {"http://a/b/c/d;p?q", "\\\\g\\x", "http://g/x"},
    {"http://a/b/c/d;p?q", "%2e%2E/%2e/g", "http://a/b/g"},
    {"http://a/b/c/d;p?q", " \tg\n ", "http://a/b/c/g"},
    {"https://h:8443/a/b", "//other/x", "https://other/x"},
    {"https://u:p@h:8443/a/b", "/x", "https://u:p@h:8443/x"},
    {"https://h/a/b", "?", "https://h/a/b?"},
    {"https://h/a/b?q#f", "#", "https://h/a/b?q#"},
    {"file:///C:/dir/file", "..\\..\\..\\x", "file:///C:/x"},
    {"file:///C:/dir/file", "/y", "file:///C:/y"},
    {"sc:opaque?q", "#f", "sc:opaque?q#f"},
    {"sc:opaque", "x", nullptr},
    {"sc:opaque", "?x", nullptr},
    {"sc://h/a/b", "../../..", "sc://h/"},
};

TEST(ParseUrl, ResolvesReferencesAgainstBase) {
  for (const ResolutionCase& c : kResolutionCases) {
    SCOPED_TRACE(std::string(c.base) + " + " + c.reference);
    const std::optional<Url> base = parse_url(c.base);
    ASSERT_TRUE(base.has_value());
    const std::optional<Url> url = parse_url(c.reference, &*base);
    if (c.href == nullptr) {
      EXPECT_EQ(url, std::nullopt);
      continue;
    }
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(url->href(), c.href);
  }
}

TEST(ParseUrl, HrefKeepsAnEmptyFirstSegmentFromBecomingAHost) {
  // Without the "/." in the text, reading it back would give host "p".
  const std::optional<Url> base = parse_url("web+x:/a/b");
  ASSERT_TRUE(base.has_value());
  const std::optional<Url> url = parse_url("/..//p", &*base);
  ASSERT_TRUE(url.has_value());
  EXPECT_EQ(url->host, std::nullopt);
  EXPECT_EQ(url->path, "//p");
  EXPECT_EQ(url->href(), "web+x:/.//p");
  EXPECT_EQ(parse_url(url->href()), url);
}

}  // namespace
}  // namespace setup
