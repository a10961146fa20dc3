#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace setup {

// A parsed absolute address in the WHATWG model. Every text member holds the
// serialized, percent-encoded form, so two addresses that name the same
// resource compare equal member by member.
struct Url {
  std::string scheme;  // lower case, without the ':'
  std::string username;
  std::string password;  // empty means no password
  // Serialized host: a lower-case domain, dotted IPv4, bracketed IPv6, an
  // opaque host of a non-special scheme, or "" (the empty host of file:).
  std::optional<std::string> host;
  std::optional<uint16_t> port;  // absent when given as the scheme's default
  // "/a/b" for hierarchical paths; the raw text after "scheme:" when
  // opaque_path is set (mailto:, data:, ...).
  std::string path;
  bool opaque_path = false;
  std::optional<std::string> query;     // without the '?'
  std::optional<std::string> fragment;  // without the '#'

  std::string href() const;

  bool operator==(const Url&) const = default;
};

// The port of the scheme when none is written: 80/443 for http/https, 21 for
// ftp, 80/443 for ws/wss; absent for every other scheme.
std::optional<uint16_t> default_port(std::string_view scheme);

// Why parse_url returned nothing. Only the differential test against other
// parsers looks at this; callers treat every failure alike.
struct UrlParseFailure {
  enum class Kind {
    invalid,
    // The host needs internationalized-domain processing, which this parser
    // does not carry (see url.cpp); `host` holds the percent-decoded text.
    idna_host,
  };
  Kind kind = Kind::invalid;
  std::string host;
};

// Parses UTF-8 `input` (invalid sequences read as U+FFFD) as an absolute
// address, or as a reference resolved against `base` when one is given.
std::optional<Url> parse_url(std::string_view input, const Url* base = nullptr, UrlParseFailure* failure = nullptr);

}  // namespace setup
