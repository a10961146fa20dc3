#pragma once

// Strict reader for the small, flat JSON records the release host serves.
//
// A record is one JSON object whose known members have fixed kinds, or the
// same record written as an array of exactly its values in declared order.
// The reader is stricter than plain JSON where a lenient reading could let two
// programs see different values in the same signed bytes: a byte-order mark,
// a known member given twice and nesting beyond kMaxJsonDepth are refused.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace setup {

// A member that cannot be null is required. A nullable member may be left
// out, which reads the same as null.
enum class JsonKind {
  unsigned_number,  // integer literal 0 .. 18446744073709551615
  string,
  nullable_string,
  nullable_unsigned_number,
};

struct JsonMember {
  std::string_view name;
  JsonKind kind;
};

// The deepest object or array read. The record itself is at depth 1 and an
// array given as a member's value at depth 2, so a member's value may nest 127
// levels and no more.
inline constexpr std::size_t kMaxJsonDepth = 128;

enum class JsonRecordError {
  none,
  syntax,           // not one well-formed JSON value in UTF-8, or text after it
  byte_order_mark,  // UTF-8 byte-order mark before the value
  too_deep,         // an object or array deeper than kMaxJsonDepth
  not_a_record,     // top level is a scalar, or an array of the wrong length
  duplicate_member,
  missing_member,  // a member that is not nullable is absent
  wrong_type,
  bad_number,      // negative, fractional or exponent form where an unsigned
                   // integer is needed, above 2^64-1, or beyond double range
  reader_failure,  // the reader could not finish, e.g. out of memory
};

// Null and absent are both std::monostate.
using JsonValue = std::variant<std::monostate, std::uint64_t, std::string>;

struct JsonRecord {
  JsonRecordError error = JsonRecordError::none;
  // One value per declared member, in declared order; empty on error.
  std::vector<JsonValue> values;

  bool ok() const { return error == JsonRecordError::none; }
};

// Never throws.
JsonRecord read_json_record(std::span<const std::uint8_t> text, std::span<const JsonMember> members);
JsonRecord read_json_record(std::string_view text, std::span<const JsonMember> members);

std::string_view json_record_error_name(JsonRecordError error);

}  // namespace setup
