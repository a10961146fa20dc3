// Feeds arbitrary bytes to both record parsers. Whatever they accept must be
// JSON to nlohmann's own DOM parser too, and the DOM's serialisation of it
// must parse to the same record: that catches values taken from the wrong
// member, lost escapes and accepted garbage alike.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include <nlohmann/json.hpp>

#include "pipeline/release_records.h"

namespace {

template <typename Parse>
void check_round_trip(std::span<const std::uint8_t> bytes, Parse parse) {
  auto record = parse(bytes);
  if (!record) return;
  nlohmann::json dom = nlohmann::json::parse(bytes.begin(), bytes.end(),
                                             /*cb=*/nullptr,
                                             /*allow_exceptions=*/false);
  if (dom.is_discarded()) std::abort();
  std::string again = dom.dump();
  auto reread = parse(std::string_view(again));
  if (!reread || *reread != *record) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> bytes(data, size);
  check_round_trip(bytes, [](auto input) { return setup::parse_platform_release(input); });
  check_round_trip(bytes, [](auto input) { return setup::parse_release_signature(input); });
  return 0;
}
