// Reads one case per line, "<input as hex>\t<base as hex, or ->", and prints
// one JSON object per case with what parse_url made of it, for
// compare_with_node.mjs. Hex keeps every byte sequence (invalid UTF-8, NUL,
// tabs, newlines) intact on its way through the pipe.

#include <cstdio>
#include <iostream>
#include <optional>
#include <string>

#include "url/url.h"

namespace {

std::optional<std::string> from_hex(std::string_view hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (size_t i = 0; i < hex.size(); i += 2) {
    const int high = nibble(hex[i]);
    const int low = nibble(hex[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    out.push_back(static_cast<char>(high * 16 + low));
  }
  return out;
}

std::string to_hex(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char byte : bytes) {
    out.push_back(kHex[byte >> 4]);
    out.push_back(kHex[byte & 0x0F]);
  }
  return out;
}

// Bytes at or above 0x80 are copied as they are: every component the parser
// produces should be ASCII, and a stray byte makes the line unreadable for
// the comparison script, which then reports it.
std::string json_string(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else if (c < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  out.push_back('"');
  return out;
}

std::string json_optional(const std::optional<std::string>& text) { return text ? json_string(*text) : "null"; }

std::string describe(const setup::Url& url) {
  std::string out = "{\"ok\":true";
  out += ",\"href\":" + json_string(url.href());
  out += ",\"scheme\":" + json_string(url.scheme);
  out += ",\"username\":" + json_string(url.username);
  out += ",\"password\":" + json_string(url.password);
  out += ",\"host\":" + json_optional(url.host);
  out += ",\"port\":" + (url.port ? std::to_string(*url.port) : std::string("null"));
  out += ",\"path\":" + json_string(url.path);
  out += std::string(",\"opaque_path\":") + (url.opaque_path ? "true" : "false");
  out += ",\"query\":" + json_optional(url.query);
  out += ",\"fragment\":" + json_optional(url.fragment);
  return out + "}";
}

std::string describe(const setup::UrlParseFailure& failure) {
  if (failure.kind == setup::UrlParseFailure::Kind::idna_host)
    return "{\"ok\":false,\"reason\":\"idna_host\",\"host_hex\":\"" + to_hex(failure.host) + "\"}";
  return "{\"ok\":false,\"reason\":\"invalid\"}";
}

std::string run_case(const std::string& line) {
  const size_t tab = line.find('\t');
  const std::optional<std::string> input = from_hex(line.substr(0, tab));
  std::optional<std::string> base_text;
  if (tab != std::string::npos && line.substr(tab + 1) != "-") base_text = from_hex(line.substr(tab + 1));
  if (!input || (tab != std::string::npos && line.substr(tab + 1) != "-" && !base_text))
    return "{\"error\":\"malformed case line\"}";

  setup::UrlParseFailure failure;
  std::optional<setup::Url> base;
  if (base_text) {
    base = setup::parse_url(*base_text, nullptr, &failure);
    if (!base) return describe(failure);
  }
  const std::optional<setup::Url> url = setup::parse_url(*input, base ? &*base : nullptr, &failure);
  return url ? describe(*url) : describe(failure);
}

}  // namespace

int main() {
  std::ios::sync_with_stdio(false);
  std::string line;
  while (std::getline(std::cin, line)) std::cout << run_case(line) << '\n';
  return 0;
}
