/*
 * Feeds JSON text to the two record parsers and compares each result with an expected record, or
 * with nullopt where the document must be refused. Accepted documents are checked by equality of
 * the whole record, so a value that lands in the wrong member fails the test just as a refusal
 * would. The tables share one well-formed manifest, built by a helper that can append members to
 * it, and the record that manifest stands for. The last test sends the same kinds of document in
 * as bytes instead of text.
 */
#include "pipeline/release_records.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace setup {

// gtest finds this overload by argument-dependent lookup, so it has to sit in namespace setup
// itself; inside the unnamed namespace below it would not be found and a failed comparison would
// print raw bytes.
void PrintTo(const PlatformReleaseResponse& r, std::ostream* out) {
  // An absent value prints as null without quotes, which keeps it apart from a present string
  // whose text is "null".
  auto text = [](const std::optional<std::string>& s) { return s ? '"' + *s + '"' : std::string("null"); };
  *out << "{schema " << r.schema_version << ", version \"" << r.version << "\", url " << text(r.archive_url)
       << ", sha256 " << text(r.archive_sha256) << ", size "
       << (r.archive_size ? std::to_string(*r.archive_size) : "null") << "}";
}

void PrintTo(const ReleaseSignatureResponse& r, std::ostream* out) {
  *out << "{key_id \"" << r.key_id << "\", signature \"" << r.signature << "\"}";
}

namespace {

// No test here hashes anything. The digest only has to be the same text in the document and in the
// expected record.
constexpr char kSha[] = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";

// The extra text goes in after the last member and before the closing brace, so a member passed
// here must bring its own leading comma: `,"x":1` gives `..."archive_size":1048576,"x":1}`. Text
// that should follow the document is appended to the result by the caller instead.
std::string manifest(std::string_view extra = "") {
  return std::string(R"({"schema_version":1,"version":"2.4.0",)") +
         R"("archive_url":"builds/2.4.0.zip","archive_sha256":")" + kSha + R"(","archive_size":1048576)" +
         std::string(extra) + "}";
}

// Builds the nested arrays of the depth cases, where opening and closing brackets need equal
// counts.
std::string repeat(std::string_view part, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += part;
  return out;
}

// Must hold the same values as manifest(); a change to one needs the same change in the other. The
// order of the initialisers is also the order of the values in the array form.
PlatformReleaseResponse full_release() { return {1, "2.4.0", "builds/2.4.0.zip", kSha, 1048576}; }

// The record expected both when the three optional members are missing and when they are null,
// since the parser does not tell the two apart.
PlatformReleaseResponse bare_release(std::uint64_t schema, std::string version) {
  return {schema, std::move(version), std::nullopt, std::nullopt, std::nullopt};
}

struct AcceptedManifest {
  std::string name;
  std::string text;
  PlatformReleaseResponse expected;
};

TEST(ReleaseRecordsTest, ManifestsThatParse) {
  // The outer object is the first level of nesting, so 127 arrays inside it reach depth 128, the
  // deepest that is accepted. 18446744073709551615 is 2^64 - 1, the largest value the schema field
  // can hold. A size of 0 is expected as a present value, not as an absent one.
  const std::vector<AcceptedManifest> cases = {
      {"full", manifest(), full_release()},
      {"extra member ignored", manifest(R"(,"release_notes":"Fixes.\nMore fixes.","x":[{"y":null}])"), full_release()},
      {"members in another order",
       std::string(R"({"archive_size":1048576,"archive_sha256":")") + kSha +
           R"(","version":"2.4.0","archive_url":"builds/2.4.0.zip",)"
           R"("schema_version":1})",
       full_release()},
      {"array form", std::string(R"([1,"2.4.0","builds/2.4.0.zip",")") + kSha + R"(",1048576])", full_release()},
      {"array form with nulls", R"([1,"2.4.0",null,null,null])", bare_release(1, "2.4.0")},
      {"optional members missing", R"({"schema_version":1,"version":"x"})", bare_release(1, "x")},
      {"optional members null",
       R"({"schema_version":1,"version":"x","archive_url":null,)"
       R"("archive_sha256":null,"archive_size":null})",
       bare_release(1, "x")},
      // Values are judged by the caller, which names the member at fault.
      {"schema 2", R"({"schema_version":2,"version":"x"})", bare_release(2, "x")},
      {"version not in the grammar", R"({"schema_version":1,"version":""})", bare_release(1, "")},
      {"largest schema, size 0",
       R"({"schema_version":18446744073709551615,"version":"x",)"
       R"("archive_size":0})",
       {UINT64_MAX, "x", std::nullopt, std::nullopt, 0}},
      {"size above 1 GiB",
       R"({"schema_version":1,"version":"x","archive_size":1073741825})",
       {1, "x", std::nullopt, std::nullopt, 1073741825}},
      {"depth 128", manifest(R"(,"x":)" + repeat("[", 127) + repeat("]", 127)), full_release()},
      {"surrounding white space", "\r\n\t " + manifest() + " \n", full_release()},
  };
  for (const AcceptedManifest& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<PlatformReleaseResponse> parsed = parse_platform_release(c.text);
    // Has to be fatal, because the next line dereferences the optional. It also ends the test, so
    // the cases after a refused one do not run.
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(*parsed, c.expected);
  }
}

struct RefusedDocument {
  std::string name;
  std::string text;
};

TEST(ReleaseRecordsTest, ManifestsThatDoNotParse) {
  // These pin the limits from the other side: 128 arrays in the object make depth 129, and 2^64 is
  // one more than the field can hold. Integers must be written as plain digits, so 1e3, 1.0 and -0
  // are refused although their values are whole. Null is refused for the two required members
  // only. In the UTF-8 case \xC3 opens a two-byte sequence, but the closing quote follows it.
  const std::vector<RefusedDocument> cases = {
      {"member twice with equal values", manifest(R"(,"archive_size":1048576)")},
      {"version twice", manifest(R"(,"version":"2.4.1")")},
      {"trailing data", manifest() + "x"},
      {"second document", manifest() + "{}"},
      {"byte-order mark", "\xEF\xBB\xBF" + manifest()},
      {"depth 129", manifest(R"(,"x":)" + repeat("[", 128) + repeat("]", 128))},
      {"size -1", R"({"schema_version":1,"version":"x","archive_size":-1})"},
      {"size 1e3", R"({"schema_version":1,"version":"x","archive_size":1e3})"},
      {"size 1.0", R"({"schema_version":1,"version":"x","archive_size":1.0})"},
      {"size 2^64", R"({"schema_version":1,"version":"x","archive_size":18446744073709551616})"},
      {"size as text", R"({"schema_version":1,"version":"x","archive_size":"1"})"},
      {"schema as text", R"({"schema_version":"1","version":"x"})"},
      {"schema -0", R"({"schema_version":-0,"version":"x"})"},
      {"schema null", R"({"schema_version":null,"version":"x"})"},
      {"schema missing", R"({"version":"x"})"},
      {"version missing", R"({"schema_version":1})"},
      {"version null", R"({"schema_version":1,"version":null})"},
      {"version as number", R"({"schema_version":1,"version":240})"},
      {"url as number", R"({"schema_version":1,"version":"x","archive_url":1})"},
      {"digest as boolean", R"({"schema_version":1,"version":"x","archive_sha256":true})"},
      {"digest as array", R"({"schema_version":1,"version":"x","archive_sha256":["a"]})"},
      {"invalid UTF-8 in version", "{\"schema_version\":1,\"version\":\"\xC3\"}"},
      {"lone surrogate escape", R"({"schema_version":1,"version":"\ud800"})"},
      {"array form, four values", R"([1,"2.4.0",null,null])"},
      {"array form, six values", R"([1,"2.4.0",null,null,null,null])"},
      {"array form, null version", R"([1,null,null,null,null])"},
      {"empty input", ""},
      {"white space only", " \r\n\t"},
      {"top-level scalar", "1"},
      {"top-level string", R"("2.4.0")"},
  };
  for (const RefusedDocument& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse_platform_release(c.text), std::nullopt);
  }
}

TEST(ReleaseRecordsTest, SignatureDocuments) {
  const ReleaseSignatureResponse expected = {"zr-platform-2026-1", "c2ln"};
  for (std::string_view text : {
           R"({"key_id":"zr-platform-2026-1","signature":"c2ln"})",
           R"({"signature":"c2ln","comment":{},"key_id":"zr-platform-2026-1"})",
           R"(["zr-platform-2026-1","c2ln"])",
           R"({"key_id":"zr-\u0070latform-2026-1","signature":"c2ln"})",
       }) {
    SCOPED_TRACE(text);
    EXPECT_EQ(parse_release_signature(text), expected);
  }
  // Both members are required and neither may be null. The array form takes exactly two values;
  // the case with the values swapped also carries a third one.
  const std::vector<RefusedDocument> refused = {
      {"array of one", R"(["zr-platform-2026-1"])"},
      {"array of three", R"(["zr-platform-2026-1","c2ln",null])"},
      {"array in other order", R"(["c2ln","zr-platform-2026-1",1])"},
      {"signature missing", R"({"key_id":"k"})"},
      {"key missing", R"({"signature":"s"})"},
      {"signature null", R"({"key_id":"k","signature":null})"},
      {"key as number", R"({"key_id":1,"signature":"s"})"},
      {"key twice", R"({"key_id":"k","signature":"s","key_id":"k"})"},
      {"trailing comma", R"({"key_id":"k","signature":"s",})"},
      {"byte-order mark", "\xEF\xBB\xBF{\"key_id\":\"k\",\"signature\":\"s\"}"},
  };
  for (const RefusedDocument& c : refused) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse_release_signature(c.text), std::nullopt);
  }
}

TEST(ReleaseRecordsTest, ByteSpansReadLikeText) {
  std::string text = manifest();
  std::vector<std::uint8_t> bytes(text.begin(), text.end());
  EXPECT_EQ(parse_platform_release(bytes), full_release());
  // A comma after the closing brace is trailing data, so the same bytes that parsed above must now
  // be refused. The vector may reallocate here, which is harmless because each call makes its own
  // view of it.
  bytes.push_back(',');
  EXPECT_EQ(parse_platform_release(bytes), std::nullopt);

  std::string signature = R"(["k","s"])";
  std::vector<std::uint8_t> signature_bytes(signature.begin(), signature.end());
  // The parentheses around the expected record are needed: the preprocessor does not treat braces
  // as grouping and would split the macro argument at the comma.
  EXPECT_EQ(parse_release_signature(signature_bytes), (ReleaseSignatureResponse{"k", "s"}));
}

}  // namespace
}  // namespace setup
