#include "json/strict_json.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <optional>
#include <utility>

namespace setup {
namespace {

using Json = nlohmann::json;

// nlohmann reports this id when a number literal overflows a double. The
// parser stops there, so such a number is refused even in an ignored member.
constexpr int kNumberOverflowId = 406;

bool starts_with_byte_order_mark(std::span<const std::uint8_t> text) {
  return text.size() >= 3 && text[0] == 0xEF && text[1] == 0xBB &&
         text[2] == 0xBF;
}

// nlohmann's lexer takes a NUL byte for the end of the input and would ignore
// whatever follows it. A raw NUL is never valid JSON text, so none may appear.
bool contains_nul(std::span<const std::uint8_t> text) {
  return std::find(text.begin(), text.end(), std::uint8_t{0}) != text.end();
}

bool is_nullable(JsonKind kind) {
  return kind == JsonKind::kNullableString ||
         kind == JsonKind::kNullableUnsigned;
}

bool wants_number(JsonKind kind) {
  return kind == JsonKind::kUnsigned || kind == JsonKind::kNullableUnsigned;
}

// SAX handler that fills the record's slots and refuses at the first event
// that breaks a rule, so nothing past that point is read or stored.
class RecordHandler {
 public:
  explicit RecordHandler(std::span<const JsonMember> members)
      : members_(members),
        values_(members.size()),
        seen_(members.size(), false) {}

  bool null() {
    return scalar([&](std::size_t slot) { return put_null(slot); });
  }

  bool boolean(bool /*value*/) {
    return scalar(
        [&](std::size_t) { return fail(JsonRecordError::kWrongType); });
  }

  // Only literals with a leading minus arrive here, "-0" included.
  bool number_integer(Json::number_integer_t /*value*/) {
    return scalar([&](std::size_t slot) { return refuse_number(slot); });
  }

  bool number_unsigned(Json::number_unsigned_t value) {
    return scalar([&](std::size_t slot) { return put_unsigned(slot, value); });
  }

  // Fractions, exponents and integers above 2^64-1 all arrive here.
  bool number_float(Json::number_float_t /*value*/,
                    const Json::string_t& /*text*/) {
    return scalar([&](std::size_t slot) { return refuse_number(slot); });
  }

  bool string(Json::string_t& value) {
    return scalar([&](std::size_t slot) { return put_string(slot, value); });
  }

  bool binary(Json::binary_t& /*value*/) {
    return fail(JsonRecordError::kSyntax);
  }

  bool start_object(std::size_t /*size*/) { return open(Form::kObject); }
  bool start_array(std::size_t /*size*/) { return open(Form::kArray); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(Json::string_t& name) {
    if (depth_ == 1)
      return select_member(name);
    return true;
  }

  bool parse_error(std::size_t /*position*/,
                   const std::string& /*token*/,
                   const nlohmann::detail::exception& error) {
    return fail(error.id == kNumberOverflowId ? JsonRecordError::kBadNumber
                                              : JsonRecordError::kSyntax);
  }

  JsonRecord take_result(bool parsed) {
    JsonRecord record;
    if (error_ == JsonRecordError::kNone && !(parsed && complete_))
      error_ = JsonRecordError::kSyntax;
    record.error = error_;
    if (record.ok())
      record.values = std::move(values_);
    return record;
  }

 private:
  enum class Form { kNone, kObject, kArray };
  static constexpr std::size_t kIgnored = static_cast<std::size_t>(-1);

  bool fail(JsonRecordError error) {
    error_ = error;
    return false;
  }

  // Runs `put` for a scalar that is a value of the record itself; values
  // nested inside ignored members are skipped.
  template <typename Put>
  bool scalar(Put put) {
    if (depth_ == 0)
      return fail(JsonRecordError::kNotARecord);
    if (depth_ > 1)
      return true;
    std::optional<std::size_t> slot = next_slot();
    if (!slot)
      return fail(JsonRecordError::kNotARecord);
    if (*slot == kIgnored)
      return true;
    return put(*slot);
  }

  // The slot of the record value that starts now: the member named by the
  // last key in the object form, the next position in the array form.
  std::optional<std::size_t> next_slot() {
    if (form_ == Form::kObject)
      return current_;
    if (next_index_ >= members_.size())
      return std::nullopt;
    return next_index_++;
  }

  bool open(Form form) {
    if (depth_ == 0) {
      form_ = form;
    } else if (depth_ == 1) {
      std::optional<std::size_t> slot = next_slot();
      if (!slot)
        return fail(JsonRecordError::kNotARecord);
      if (*slot != kIgnored)
        return fail(JsonRecordError::kWrongType);
    }
    if (++depth_ > kMaxJsonDepth)
      return fail(JsonRecordError::kTooDeep);
    return true;
  }

  bool close() {
    if (--depth_ > 0)
      return true;
    complete_ = true;
    if (form_ == Form::kArray && next_index_ != members_.size())
      return fail(JsonRecordError::kNotARecord);
    if (form_ == Form::kObject && !required_members_seen())
      return fail(JsonRecordError::kMissingMember);
    return true;
  }

  bool select_member(const std::string& name) {
    current_ = kIgnored;
    for (std::size_t i = 0; i < members_.size(); ++i) {
      if (members_[i].name != name)
        continue;
      if (seen_[i])
        return fail(JsonRecordError::kDuplicateMember);
      seen_[i] = true;
      current_ = i;
      return true;
    }
    return true;
  }

  bool required_members_seen() const {
    for (std::size_t i = 0; i < members_.size(); ++i) {
      if (!seen_[i] && !is_nullable(members_[i].kind))
        return false;
    }
    return true;
  }

  bool put_null(std::size_t slot) {
    if (!is_nullable(members_[slot].kind))
      return fail(JsonRecordError::kWrongType);
    values_[slot] = std::monostate{};
    return true;
  }

  bool put_unsigned(std::size_t slot, std::uint64_t value) {
    if (!wants_number(members_[slot].kind))
      return fail(JsonRecordError::kWrongType);
    values_[slot] = value;
    return true;
  }

  bool put_string(std::size_t slot, std::string& value) {
    if (wants_number(members_[slot].kind))
      return fail(JsonRecordError::kWrongType);
    values_[slot] = std::move(value);
    return true;
  }

  bool refuse_number(std::size_t slot) {
    return fail(wants_number(members_[slot].kind)
                    ? JsonRecordError::kBadNumber
                    : JsonRecordError::kWrongType);
  }

  std::span<const JsonMember> members_;
  std::vector<JsonValue> values_;
  std::vector<bool> seen_;
  Form form_ = Form::kNone;
  std::size_t depth_ = 0;
  std::size_t current_ = kIgnored;
  std::size_t next_index_ = 0;
  bool complete_ = false;
  JsonRecordError error_ = JsonRecordError::kNone;
};

JsonRecord failed(JsonRecordError error) {
  JsonRecord record;
  record.error = error;
  return record;
}

}  // namespace

JsonRecord read_json_record(std::span<const std::uint8_t> text,
                            std::span<const JsonMember> members) {
  // nlohmann skips a leading byte-order mark on its own; the signed bytes
  // must be read exactly as they are, so it is refused here first.
  if (starts_with_byte_order_mark(text))
    return failed(JsonRecordError::kByteOrderMark);
  if (contains_nul(text))
    return failed(JsonRecordError::kSyntax);
  try {
    RecordHandler handler(members);
    const char* begin = reinterpret_cast<const char*>(text.data());
    bool parsed = Json::sax_parse(begin, begin + text.size(), &handler,
                                  Json::input_format_t::json,
                                  /*strict=*/true, /*ignore_comments=*/false);
    return handler.take_result(parsed);
  } catch (...) {
    return failed(JsonRecordError::kReaderFailure);
  }
}

JsonRecord read_json_record(std::string_view text,
                            std::span<const JsonMember> members) {
  return read_json_record(
      std::span(reinterpret_cast<const std::uint8_t*>(text.data()),
                text.size()),
      members);
}

std::string_view json_record_error_name(JsonRecordError error) {
  switch (error) {
    case JsonRecordError::kNone:
      return "none";
    case JsonRecordError::kSyntax:
      return "syntax";
    case JsonRecordError::kByteOrderMark:
      return "byte_order_mark";
    case JsonRecordError::kTooDeep:
      return "too_deep";
    case JsonRecordError::kNotARecord:
      return "not_a_record";
    case JsonRecordError::kDuplicateMember:
      return "duplicate_member";
    case JsonRecordError::kMissingMember:
      return "missing_member";
    case JsonRecordError::kWrongType:
      return "wrong_type";
    case JsonRecordError::kBadNumber:
      return "bad_number";
    case JsonRecordError::kReaderFailure:
      return "reader_failure";
  }
  return "unknown";
}

}  // namespace setup
