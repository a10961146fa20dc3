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
  return text.size() >= 3 && text[0] == 0xEF && text[1] == 0xBB && text[2] == 0xBF;
}

// nlohmann's lexer takes a NUL byte for the end of the input and would ignore
// whatever follows it. A raw NUL is never valid JSON text, so none may appear.
bool contains_nul(std::span<const std::uint8_t> text) {
  return std::find(text.begin(), text.end(), std::uint8_t{0}) != text.end();
}

bool is_nullable(JsonKind kind) {
  return kind == JsonKind::nullable_string || kind == JsonKind::nullable_unsigned_number;
}

bool wants_number(JsonKind kind) {
  return kind == JsonKind::unsigned_number || kind == JsonKind::nullable_unsigned_number;
}

// SAX handler that fills the record's slots and refuses at the first event
// that breaks a rule, so nothing past that point is read or stored. Through
// nlohmann's virtual handler interface, so that every reader of JSON in the
// program shares one copy of the parser.
class RecordHandler final : public nlohmann::json_sax<Json> {
 public:
  explicit RecordHandler(std::span<const JsonMember> members)
      : members_(members), values_(members.size()), seen_(members.size(), false) {}

  bool null() override {
    return scalar([&](std::size_t slot) { return put_null(slot); });
  }

  bool boolean(bool /*value*/) override {
    return scalar([&](std::size_t) { return fail(JsonRecordError::wrong_type); });
  }

  // Only literals with a leading minus arrive here, "-0" included.
  bool number_integer(Json::number_integer_t /*value*/) override {
    return scalar([&](std::size_t slot) { return refuse_number(slot); });
  }

  bool number_unsigned(Json::number_unsigned_t value) override {
    return scalar([&](std::size_t slot) { return put_unsigned(slot, value); });
  }

  // Fractions, exponents and integers above 2^64-1 all arrive here.
  bool number_float(Json::number_float_t /*value*/, const Json::string_t& /*text*/) override {
    return scalar([&](std::size_t slot) { return refuse_number(slot); });
  }

  bool string(Json::string_t& value) override {
    return scalar([&](std::size_t slot) { return put_string(slot, value); });
  }

  bool binary(Json::binary_t& /*value*/) override { return fail(JsonRecordError::syntax); }

  bool start_object(std::size_t /*size*/) override { return open(Form::object); }
  bool start_array(std::size_t /*size*/) override { return open(Form::array); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }

  bool key(Json::string_t& name) override {
    if (depth_ == 1) return select_member(name);
    return true;
  }

  bool parse_error(std::size_t /*position*/, const std::string& /*token*/,
                   const nlohmann::detail::exception& error) override {
    return fail(error.id == kNumberOverflowId ? JsonRecordError::bad_number : JsonRecordError::syntax);
  }

  JsonRecord take_result(bool parsed) {
    JsonRecord record;
    if (error_ == JsonRecordError::none && !(parsed && complete_)) error_ = JsonRecordError::syntax;
    record.error = error_;
    if (record.ok()) record.values = std::move(values_);
    return record;
  }

 private:
  enum class Form { none, object, array };
  static constexpr std::size_t kIgnored = static_cast<std::size_t>(-1);

  bool fail(JsonRecordError error) {
    error_ = error;
    return false;
  }

  // Runs `put` for a scalar that is a value of the record itself; values
  // nested inside ignored members are skipped.
  template <typename Put>
  bool scalar(Put put) {
    if (depth_ == 0) return fail(JsonRecordError::not_a_record);
    if (depth_ > 1) return true;
    std::optional<std::size_t> slot = next_slot();
    if (!slot) return fail(JsonRecordError::not_a_record);
    if (*slot == kIgnored) return true;
    return put(*slot);
  }

  // The slot of the record value that starts now: the member named by the
  // last key in the object form, the next position in the array form.
  std::optional<std::size_t> next_slot() {
    if (form_ == Form::object) return current_;
    if (next_index_ >= members_.size()) return std::nullopt;
    return next_index_++;
  }

  bool open(Form form) {
    if (depth_ == 0) {
      form_ = form;
    } else if (depth_ == 1) {
      std::optional<std::size_t> slot = next_slot();
      if (!slot) return fail(JsonRecordError::not_a_record);
      if (*slot != kIgnored) return fail(JsonRecordError::wrong_type);
    }
    if (++depth_ > kMaxJsonDepth) return fail(JsonRecordError::too_deep);
    return true;
  }

  bool close() {
    if (--depth_ > 0) return true;
    complete_ = true;
    if (form_ == Form::array && next_index_ != members_.size()) return fail(JsonRecordError::not_a_record);
    if (form_ == Form::object && !required_members_seen()) return fail(JsonRecordError::missing_member);
    return true;
  }

  bool select_member(const std::string& name) {
    current_ = kIgnored;
    for (std::size_t i = 0; i < members_.size(); ++i) {
      if (members_[i].name != name) continue;
      if (seen_[i]) return fail(JsonRecordError::duplicate_member);
      seen_[i] = true;
      current_ = i;
      return true;
    }
    return true;
  }

  bool required_members_seen() const {
    for (std::size_t i = 0; i < members_.size(); ++i) {
      if (!seen_[i] && !is_nullable(members_[i].kind)) return false;
    }
    return true;
  }

  bool put_null(std::size_t slot) {
    if (!is_nullable(members_[slot].kind)) return fail(JsonRecordError::wrong_type);
    values_[slot] = std::monostate{};
    return true;
  }

  bool put_unsigned(std::size_t slot, std::uint64_t value) {
    if (!wants_number(members_[slot].kind)) return fail(JsonRecordError::wrong_type);
    values_[slot] = value;
    return true;
  }

  bool put_string(std::size_t slot, std::string& value) {
    if (wants_number(members_[slot].kind)) return fail(JsonRecordError::wrong_type);
    values_[slot] = std::move(value);
    return true;
  }

  bool refuse_number(std::size_t slot) {
    return fail(wants_number(members_[slot].kind) ? JsonRecordError::bad_number : JsonRecordError::wrong_type);
  }

  std::span<const JsonMember> members_;
  std::vector<JsonValue> values_;
  std::vector<bool> seen_;
  Form form_ = Form::none;
  std::size_t depth_ = 0;
  std::size_t current_ = kIgnored;
  std::size_t next_index_ = 0;
  bool complete_ = false;
  JsonRecordError error_ = JsonRecordError::none;
};

JsonRecord failed(JsonRecordError error) {
  JsonRecord record;
  record.error = error;
  return record;
}

}  // namespace

JsonRecord read_json_record(std::span<const std::uint8_t> text, std::span<const JsonMember> members) {
  // nlohmann skips a leading byte-order mark on its own; the signed bytes
  // must be read exactly as they are, so it is refused here first.
  if (starts_with_byte_order_mark(text)) return failed(JsonRecordError::byte_order_mark);
  if (contains_nul(text)) return failed(JsonRecordError::syntax);
  try {
    RecordHandler handler(members);
    const char* begin = reinterpret_cast<const char*>(text.data());
    bool parsed = Json::sax_parse(begin, begin + text.size(), static_cast<nlohmann::json_sax<Json>*>(&handler),
                                  Json::input_format_t::json,
                                  /*strict=*/true, /*ignore_comments=*/false);
    return handler.take_result(parsed);
  } catch (...) {
    return failed(JsonRecordError::reader_failure);
  }
}

JsonRecord read_json_record(std::string_view text, std::span<const JsonMember> members) {
  return read_json_record(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), members);
}

std::string_view json_record_error_name(JsonRecordError error) {
  switch (error) {
    case JsonRecordError::none:
      return "none";
    case JsonRecordError::syntax:
      return "syntax";
    case JsonRecordError::byte_order_mark:
      return "byte_order_mark";
    case JsonRecordError::too_deep:
      return "too_deep";
    case JsonRecordError::not_a_record:
      return "not_a_record";
    case JsonRecordError::duplicate_member:
      return "duplicate_member";
    case JsonRecordError::missing_member:
      return "missing_member";
    case JsonRecordError::wrong_type:
      return "wrong_type";
    case JsonRecordError::bad_number:
      return "bad_number";
    case JsonRecordError::reader_failure:
      return "reader_failure";
  }
  return "unknown";
}

}  // namespace setup
