// Invariants of parse_url on arbitrary bytes. The first byte gives the length
// of a base address that follows it; the rest is parsed alone and against
// that base.
//   - nothing crashes or trips a sanitizer;
//   - every component is printable ASCII, so no raw byte reaches a request;
//   - the text of a parsed address parses back to the same address.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "url/url.h"

namespace {

[[noreturn]] void fail(const char* what, const std::string& href) {
  std::fprintf(stderr, "%s: %s\n", what, href.c_str());
  std::abort();
}

void check_round_trip(const setup::Url& url) {
  const std::string href = url.href();
  for (unsigned char c : href) {
    if (c < 0x20 || c > 0x7E) fail("byte outside printable ASCII", href);
  }
  const std::optional<setup::Url> again = setup::parse_url(href);
  if (!again) fail("href does not parse", href);
  if (*again != url) fail("href parses to another address", href + " -> " + again->href());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::string_view base_text = text.substr(0, std::min<size_t>(data[0], text.size()));
  const std::string_view reference = text.substr(base_text.size());

  if (const std::optional<setup::Url> url = setup::parse_url(text)) check_round_trip(*url);
  if (const std::optional<setup::Url> base = setup::parse_url(base_text)) {
    check_round_trip(*base);
    if (const std::optional<setup::Url> resolved = setup::parse_url(reference, &*base)) check_round_trip(*resolved);
  }
  return 0;
}
