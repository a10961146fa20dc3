/*
 * Feeds JSON texts to read_json_record for one fixed record of four members and checks the error
 * or the decoded values. Most tests are tables run through expect_cases, which compares the error
 * alone, with none meaning that the text was accepted. Values come back in the order of kMembers,
 * whatever the order in the text, so the tests reach them by index. The last test takes its
 * documents and expected values from a generated file, so its columns, kMembers and the
 * generator's record have to change together.
 */
#include "json/strict_json.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace setup {

// GoogleTest finds this through the namespace of the error type, so it has to stay outside the
// unnamed namespace. Failures then show the error's name.
void PrintTo(JsonRecordError error, std::ostream* out) { *out << json_record_error_name(error); }

namespace {

// Covers every kind once; make_json_cases.py describes the same record.
constexpr std::array<JsonMember, 4> kMembers = {{
    {"n", JsonKind::unsigned_number},
    {"s", JsonKind::string},
    {"ns", JsonKind::nullable_string},
    {"nu", JsonKind::nullable_unsigned_number},
}};

JsonRecord read(std::string_view text) { return read_json_record(text, kMembers); }

std::string repeat(std::string_view part, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += part;
  return out;
}

// `levels` arrays nested as the value of an ignored member; with the record
// object around them the innermost one sits at depth levels + 1.
std::string record_with_nested_arrays(std::size_t levels) {
  // 127 levels put the innermost array at depth 128, and 128 levels at 129.
  return R"({"n":1,"s":"x","z":)" + repeat("[", levels) + repeat("]", levels) + "}";
}

// Every level is an object whose only member holds the next one, with a 0 in the innermost, so the
// depth is again levels + 1.
std::string record_with_nested_objects(std::size_t levels) {
  return R"({"n":1,"s":"x","z":)" + repeat(R"({"a":)", levels) + "0" + repeat("}", levels) + "}";
}

struct ErrorCase {
  std::string name;
  std::string text;
  JsonRecordError error;
};

void expect_cases(const std::vector<ErrorCase>& cases) {
  for (const ErrorCase& c : cases) {
    // Cut to 80 bytes because some texts are close to 64 KiB and would flood the output.
    SCOPED_TRACE(c.name + ": " + c.text.substr(0, 80));
    EXPECT_EQ(read(c.text).error, c.error);
  }
}

using E = JsonRecordError;

// The last row opens 1000 small arrays but goes no deeper than 4: the record, the outer array and
// two levels of each "[[]]". The 0 at its end takes up the last comma.
TEST(StrictJsonTest, DepthLimitCountsTheRecordAsLevelOne) {
  expect_cases({
      {"arrays to depth 128", record_with_nested_arrays(127), E::none},
      {"arrays to depth 129", record_with_nested_arrays(128), E::too_deep},
      {"objects to depth 128", record_with_nested_objects(127), E::none},
      {"objects to depth 129", record_with_nested_objects(128), E::too_deep},
      // Only depth counts, not how many containers there are.
      {"many shallow containers", R"({"n":1,"s":"x","z":[)" + repeat("[[]],", 500) + "0]}", E::none},
  });
}

// The mark has its own error only as a complete mark at the very first byte. Cut short or after a
// space it is just stray bytes, and inside a string it is an ordinary character.
TEST(StrictJsonTest, ByteOrderMarkIsRefused) {
  expect_cases({
      {"mark", "\xEF\xBB\xBF{\"n\":1,\"s\":\"x\"}", E::byte_order_mark},
      {"mark on array form", "\xEF\xBB\xBF[1,\"x\",null,null]", E::byte_order_mark},
      {"partial mark", "\xEF\xBB{\"n\":1,\"s\":\"x\"}", E::syntax},
      {"mark after space", " \xEF\xBB\xBF{\"n\":1,\"s\":\"x\"}", E::syntax},
      {"mark inside a string", "{\"n\":1,\"s\":\"\xEF\xBB\xBF\"}", E::none},
  });
}

TEST(StrictJsonTest, KnownMembersOnceUnknownMembersAnyhow) {
  expect_cases({
      {"known twice, equal", R"({"n":1,"s":"x","n":1})", E::duplicate_member},
      {"optional twice", R"({"n":1,"s":"x","ns":null,"ns":null})", E::duplicate_member},
      {"known twice, one escaped", R"({"n":1,"s":"x","\u006e":1})", E::duplicate_member},
      {"unknown twice", R"({"n":1,"z":1,"s":"x","z":[2]})", E::none},
      {"known names nested", R"({"z":{"n":1,"n":"y"},"n":1,"s":"x"})", E::none},
      {"unknown of every type", R"({"a":null,"b":true,"c":-1.5e-3,"d":{"e":[]},"n":1,"s":"x"})", E::none},
      {"name differs in case", R"({"N":"x","n":1,"s":"x"})", E::none},
  });
}

// The largest value accepted is 2^64 - 1. A valid JSON number in an unsuitable form is bad_number,
// even where its value would fit, as with 1.0, 0e0 and -0; text that is no JSON number at all,
// such as 01, is a syntax error. In an ignored member 1e-400 passes, since it only rounds towards
// zero.
TEST(StrictJsonTest, UnsignedMembersTakeOnlyPlainIntegersIn64Bits) {
  expect_cases({
      {"zero", R"({"n":0,"s":""})", E::none},
      {"max", R"({"n":18446744073709551615,"s":""})", E::none},
      {"max + 1", R"({"n":18446744073709551616,"s":""})", E::bad_number},
      {"far too large", R"({"n":99999999999999999999999,"s":""})", E::bad_number},
      {"negative", R"({"n":-1,"s":""})", E::bad_number},
      {"negative zero", R"({"n":-0,"s":""})", E::bad_number},
      {"below int64", R"({"n":-9223372036854775809,"s":""})", E::bad_number},
      {"fraction", R"({"n":1.0,"s":""})", E::bad_number},
      {"exponent", R"({"n":1e3,"s":""})", E::bad_number},
      {"exponent zero", R"({"n":0e0,"s":""})", E::bad_number},
      {"nullable, negative", R"({"n":1,"s":"","nu":-1})", E::bad_number},
      {"nullable, fraction", R"({"n":1,"s":"","nu":2.5})", E::bad_number},
      {"beyond double", R"({"n":1e400,"s":""})", E::bad_number},
      // The parser stops at a number a double cannot hold, wherever it is.
      {"beyond double, ignored member", R"({"n":1,"s":"","z":1e400})", E::bad_number},
      {"tiny, ignored member", R"({"n":1,"s":"","z":1e-400})", E::none},
      {"leading zero", R"({"n":01,"s":""})", E::syntax},
      {"plus sign", R"({"n":+1,"s":""})", E::syntax},
      {"hex", R"({"n":0x1,"s":""})", E::syntax},
  });
}

// A number given for a text is wrong_type whatever its form, while bad_number is kept for members
// that take numbers. A required member that is null has the wrong type; one that is absent is
// missing. Nullable members may be either.
TEST(StrictJsonTest, KnownMembersHaveTheirTypes) {
  expect_cases({
      {"number as text", R"({"n":"1","s":""})", E::wrong_type},
      {"text as number", R"({"n":1,"s":1})", E::wrong_type},
      {"negative for a text", R"({"n":1,"s":-1})", E::wrong_type},
      {"fraction for a text", R"({"n":1,"s":0.5})", E::wrong_type},
      {"boolean", R"({"n":true,"s":""})", E::wrong_type},
      {"null for required", R"({"n":null,"s":""})", E::wrong_type},
      {"null for required text", R"({"n":1,"s":null})", E::wrong_type},
      {"object", R"({"n":1,"s":{}})", E::wrong_type},
      {"array", R"({"n":[1],"s":""})", E::wrong_type},
      {"nullable text as number", R"({"n":1,"s":"","ns":5})", E::wrong_type},
      {"nullable number as text", R"({"n":1,"s":"","nu":"5"})", E::wrong_type},
      {"nullable as object", R"({"n":1,"s":"","nu":{}})", E::wrong_type},
      {"required missing", R"({"s":""})", E::missing_member},
      {"other required missing", R"({"n":1})", E::missing_member},
      {"empty object", "{}", E::missing_member},
      {"optional members missing", R"({"n":1,"s":""})", E::none},
  });
}

// The values stand for n, s, ns and nu in that order. Unlike in the object form, a nullable value
// cannot be left out and has to be written as null, because the position alone tells what a value
// is.
TEST(StrictJsonTest, ArrayFormHoldsExactlyTheValuesInOrder) {
  expect_cases({
      {"all values", R"([1,"x","y",2])", E::none},
      {"nulls included", R"([1,"x",null,null])", E::none},
      {"one short", R"([1,"x",null])", E::not_a_record},
      {"one extra", R"([1,"x",null,null,null])", E::not_a_record},
      {"extra container", R"([1,"x",null,null,[]])", E::not_a_record},
      {"empty", "[]", E::not_a_record},
      {"swapped", R"(["x",1,null,null])", E::wrong_type},
      {"null for required", R"([null,"x",null,null])", E::wrong_type},
      {"container as value", R"([1,"x",[],null])", E::wrong_type},
      {"object as value", R"([1,{},null,null])", E::wrong_type},
      {"negative size", R"([1,"x",null,-1])", E::bad_number},
  });
}

// A scalar at the top is refused as soon as it is seen, so "1 2" is not_a_record although more
// text follows. After a complete object, anything but white space is a syntax error. Malformed
// UTF-8 and unpaired surrogates are refused in ignored members too.
TEST(StrictJsonTest, OneValueInUtf8AndNothingElse) {
  expect_cases({
      {"empty", "", E::syntax},
      {"white space only", " \t\r\n", E::syntax},
      {"surrounding white space", " \t\r\n{\"n\":1,\"s\":\"\"}\r\n\t ", E::none},
      {"trailing object", R"({"n":1,"s":""}{})", E::syntax},
      {"trailing comma", R"({"n":1,"s":"",})", E::syntax},
      {"trailing letter", R"({"n":1,"s":""}x)", E::syntax},
      // nlohmann's lexer takes a NUL byte for the end of the input.
      {"trailing NUL", std::string(R"({"n":1,"s":""})") + '\0', E::syntax},
      {"NUL, then more", std::string(R"({"n":1,"s":""})") + '\0' + "}x", E::syntax},
      {"NUL before the value", std::string(1, '\0') + R"({"n":1,"s":""})", E::syntax},
      {"comment", R"({"n":1,"s":""}//)", E::syntax},
      {"vertical tab", "\v{\"n\":1,\"s\":\"\"}", E::syntax},
      {"no-break space", "\xC2\xA0{\"n\":1,\"s\":\"\"}", E::syntax},
      {"truncated", R"({"n":1,"s":"")", E::syntax},
      {"top-level number", "1", E::not_a_record},
      {"top-level string", R"("x")", E::not_a_record},
      {"top-level null", "null", E::not_a_record},
      {"top-level scalar, then more", "1 2", E::not_a_record},
      {"overlong encoding", "{\"n\":1,\"s\":\"\xC0\xAF\"}", E::syntax},
      {"encoded surrogate", "{\"n\":1,\"s\":\"\xED\xA0\x80\"}", E::syntax},
      {"above U+10FFFF", "{\"n\":1,\"s\":\"\xF4\x90\x80\x80\"}", E::syntax},
      {"cut sequence", "{\"n\":1,\"s\":\"\xE2\x82\"}", E::syntax},
      {"lone continuation", "{\"n\":1,\"s\":\"\x80\"}", E::syntax},
      {"bad byte in ignored member", "{\"n\":1,\"s\":\"\",\"z\":\"\xFF\"}", E::syntax},
      {"lone high surrogate", R"({"n":1,"s":"\ud800"})", E::syntax},
      {"lone low surrogate", R"({"n":1,"s":"\udc00"})", E::syntax},
      {"surrogates reversed", R"({"n":1,"s":"\ude00\ud83d"})", E::syntax},
      {"lone surrogate, ignored", R"({"n":1,"s":"","z":"\udbff"})", E::syntax},
      {"control character", "{\"n\":1,\"s\":\"\x1F\"}", E::syntax},
      {"unknown escape", R"({"n":1,"s":"\x41"})", E::syntax},
  });
}

TEST(StrictJsonTest, ValuesAreDecoded) {
  // The raw literal ends after the last escape and an ordinary one continues with UTF-8 bytes, so
  // one string mixes escaped and plain characters. The members come in another order than in
  // kMembers, and "ns" is left out.
  JsonRecord record = read(R"({"nu":null,"s":"a\"\\\/\b\f\n\r\t\u0000\u00e9\ud83d\ude00)"
                           "\xE4\xB8\xAD\",\"n\":18446744073709551615}");
  ASSERT_TRUE(record.ok()) << json_record_error_name(record.error);
  ASSERT_EQ(record.values.size(), 4u);
  EXPECT_EQ(std::get<std::uint64_t>(record.values[0]), UINT64_MAX);
  // The length is given because the text holds a NUL, at which a plain literal would end: 9 bytes
  // before it, the NUL, then characters of 2, 4 and 3 bytes make 19.
  EXPECT_EQ(std::get<std::string>(record.values[1]),
            std::string("a\"\\/\b\f\n\r\t\0\xC3\xA9\xF0\x9F\x98\x80\xE4\xB8\xAD", 19));
  // Missing and null read the same.
  EXPECT_TRUE(std::holds_alternative<std::monostate>(record.values[2]));
  EXPECT_TRUE(std::holds_alternative<std::monostate>(record.values[3]));

  // An empty text and a zero are values here, not missing ones, and spaces between array items are
  // allowed.
  JsonRecord array = read(R"([7,"",  "t" ,0])");
  ASSERT_TRUE(array.ok()) << json_record_error_name(array.error);
  EXPECT_EQ(std::get<std::uint64_t>(array.values[0]), 7u);
  EXPECT_EQ(std::get<std::string>(array.values[1]), "");
  EXPECT_EQ(std::get<std::string>(array.values[2]), "t");
  EXPECT_EQ(std::get<std::uint64_t>(array.values[3]), 0u);
}

TEST(StrictJsonTest, HostileInputsOfTheSizeCapEndCleanly) {
  constexpr std::size_t kCap = 64 * 1024;
  // The first two texts are never closed, yet the answer is too_deep: the limit stops the reader
  // at level 129, long before the end of the input. The repeat counts keep the other texts just
  // under the cap; 10918 members of 6 bytes, for instance, come to 65508 bytes before the rest is
  // added.
  expect_cases({
      {"open arrays", R"({"z":)" + repeat("[", kCap), E::too_deep},
      {"open objects", repeat(R"({"":)", kCap / 4), E::too_deep},
      {"long ignored string", R"({"n":1,"s":"x","z":")" + repeat("a", kCap - 30) + "\"}", E::none},
      {"many ignored members", "{" + repeat(R"("z":0,)", kCap / 6 - 4) + R"("n":1,"s":""})", E::none},
      {"long number", R"({"n":1,"s":"","z":)" + repeat("9", kCap - 30) + "}", E::bad_number},
  });
}

TEST(StrictJsonTest, ReadsBytesWithoutATerminator) {
  // The bytes end exactly at the closing brace, with no NUL after them.
  std::string text = R"({"n":5,"s":"x"})";
  std::vector<std::uint8_t> bytes(text.begin(), text.end());
  JsonRecord record = read_json_record(bytes, kMembers);
  ASSERT_TRUE(record.ok());
  EXPECT_EQ(std::get<std::uint64_t>(record.values[0]), 5u);
  // The brace may still lie in the vector's memory just past its new end, so a reader that ignored
  // the size could accept the text. The syntax error shows that it stops where the bytes end.
  bytes.pop_back();
  EXPECT_EQ(read_json_record(bytes, kMembers).error, E::syntax);
}

// --- agreement with Python's json module ------------------------------------

std::string from_hex(std::string_view hex) {
  // Two digits make one byte, so "7b7d" gives "{}". An odd last digit is dropped, and a pair that
  // does not start with a hex digit makes stoi throw.
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  return out;
}

// Empty fields in the middle are kept, which an empty text needs, but one after the last tab is
// lost: "a", tab, tab gives two fields. The last column of an accepted line is a number or "-", so
// it is not affected.
std::vector<std::string> split_tabs(const std::string& line) {
  std::vector<std::string> fields;
  std::istringstream in(line);
  std::string field;
  while (std::getline(in, field, '\t')) fields.push_back(field);
  return fields;
}

void expect_value(const JsonValue& value, const std::string& expected, bool is_number) {
  // A lone "-" stands for null or a missing member. It cannot be mistaken for a text, since texts
  // are written in hex, nor for a number, since these are unsigned.
  if (expected == "-") {
    EXPECT_TRUE(std::holds_alternative<std::monostate>(value));
  } else if (is_number) {
    ASSERT_TRUE(std::holds_alternative<std::uint64_t>(value));
    EXPECT_EQ(std::get<std::uint64_t>(value), std::stoull(expected));
  } else {
    ASSERT_TRUE(std::holds_alternative<std::string>(value));
    EXPECT_EQ(std::get<std::string>(value), from_hex(expected));
  }
}

TEST(StrictJsonTest, AgreesWithPythonOnGeneratedDocuments) {
  std::ifstream file(JSON_CASES_FILE);
  ASSERT_TRUE(file) << "cannot open " << JSON_CASES_FILE;
  std::string line;
  int line_number = 0;
  while (std::getline(file, line)) {
    ++line_number;
    std::vector<std::string> f = split_tabs(line);
    // A rejected line has the verdict, the document and a reason. An accepted one has six fields,
    // with n, s, ns and nu after the document.
    ASSERT_GE(f.size(), 3u) << "line " << line_number;
    std::string doc = from_hex(f[1]);
    SCOPED_TRACE("line " + std::to_string(line_number) + " (" + f[0] + " " + (f[0] == "reject" ? f[2] : "") +
                 "): " + doc.substr(0, 120));
    JsonRecord record = read(doc);
    if (f[0] == "reject") {
      // Only the refusal is compared, not which error it gives; the reason in the file is merely
      // shown in the trace.
      EXPECT_FALSE(record.ok());
      continue;
    }
    ASSERT_EQ(f.size(), 6u);
    ASSERT_TRUE(record.ok()) << json_record_error_name(record.error);
    expect_value(record.values[0], f[2], true);
    expect_value(record.values[1], f[3], false);
    expect_value(record.values[2], f[4], false);
    expect_value(record.values[3], f[5], true);
  }
  // An empty file would otherwise pass without having checked anything.
  EXPECT_GT(line_number, 0);
}

}  // namespace
}  // namespace setup
