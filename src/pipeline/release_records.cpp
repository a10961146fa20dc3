/*
 * Reads the release documents by tables that name each member and its JSON kind. The JSON reader
 * hands the values back in table order and the parsers pick them by index, so a table and its
 * parser must change together. A document the reader does not accept gives an empty result. The
 * manifest is read against two separate tables, so a bad file list member does not cost the
 * release itself.
 */
#include "pipeline/release_records.h"

#include <algorithm>
#include <array>
#include <utility>
#include <variant>

#include "json/strict_json.h"

namespace setup {
namespace {

// The array form lists the values in exactly this order.
constexpr std::array<JsonMember, 5> kPlatformReleaseMembers = {{
    {"schema_version", JsonKind::unsigned_number},
    {"version", JsonKind::string},
    {"archive_url", JsonKind::nullable_string},
    {"archive_sha256", JsonKind::nullable_string},
    {"archive_size", JsonKind::nullable_unsigned_number},
}};

constexpr std::array<JsonMember, 3> kFileListMembers = {{
    {"files_url", JsonKind::nullable_string},
    {"files_sha256", JsonKind::nullable_string},
    {"files_size", JsonKind::nullable_unsigned_number},
}};

constexpr std::array<JsonMember, 2> kReleaseSignatureMembers = {{
    {"key_id", JsonKind::string},
    {"signature", JsonKind::string},
}};

// The span borrows the text's storage, so the text must outlive the parse.
std::span<const std::uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Only for members whose kind is a plain string, and only after `ok()`: `std::get` throws when the
// variant holds another type.
std::string take_string(JsonValue& value) { return std::move(std::get<std::string>(value)); }

// A value that holds no string, such as a null, becomes an empty optional. The string is moved
// out, so each slot should be taken once.
std::optional<std::string> take_optional_string(JsonValue& value) {
  if (auto* text = std::get_if<std::string>(&value)) return std::move(*text);
  return std::nullopt;
}

std::optional<std::uint64_t> optional_unsigned(const JsonValue& value) {
  if (auto* number = std::get_if<std::uint64_t>(&value)) return *number;
  return std::nullopt;
}

}  // namespace

std::optional<PlatformReleaseResponse> parse_platform_release(std::span<const std::uint8_t> bytes) {
  JsonRecord record = read_json_record(bytes, kPlatformReleaseMembers);
  if (!record.ok()) return std::nullopt;
  std::vector<JsonValue>& v = record.values;
  PlatformReleaseResponse response;
  response.schema_version = std::get<std::uint64_t>(v[0]);
  response.version = take_string(v[1]);
  response.archive_url = take_optional_string(v[2]);
  response.archive_sha256 = take_optional_string(v[3]);
  response.archive_size = optional_unsigned(v[4]);
  return response;
}

std::optional<PlatformReleaseResponse> parse_platform_release(std::string_view bytes) {
  return parse_platform_release(as_bytes(bytes));
}

std::optional<FileListMembers> parse_file_list_members(std::span<const std::uint8_t> bytes) {
  // The array form holds the five values of the record and nothing else.
  const auto first =
      std::ranges::find_if(bytes, [](std::uint8_t c) { return c != ' ' && c != '\t' && c != '\n' && c != '\r'; });
  // Returning empty members rather than nullopt tells the caller that no list is named, so an
  // array manifest is not logged as a refusal. Input of nothing but whitespace reaches the end,
  // which is tested before the dereference.
  if (first != bytes.end() && *first == '[') return FileListMembers{};
  JsonRecord record = read_json_record(bytes, kFileListMembers);
  if (!record.ok()) return std::nullopt;
  std::vector<JsonValue>& v = record.values;
  return FileListMembers{take_optional_string(v[0]), take_optional_string(v[1]), optional_unsigned(v[2])};
}

// Both members are required strings. The signature stays base64 text here; the verification
// decodes it after comparing the key id.
std::optional<ReleaseSignatureResponse> parse_release_signature(std::span<const std::uint8_t> bytes) {
  JsonRecord record = read_json_record(bytes, kReleaseSignatureMembers);
  if (!record.ok()) return std::nullopt;
  ReleaseSignatureResponse response;
  response.key_id = take_string(record.values[0]);
  response.signature = take_string(record.values[1]);
  return response;
}

std::optional<ReleaseSignatureResponse> parse_release_signature(std::string_view bytes) {
  return parse_release_signature(as_bytes(bytes));
}

}  // namespace setup
