#include "file_update/file_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace setup {
namespace {

const std::string kArchiveSha = std::string(64, 'a');
const std::string kEmptySha = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
constexpr std::uint64_t kArchiveSize = 1000;

std::vector<std::uint8_t> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

std::string entry_json(const std::string& name, std::uint64_t offset, std::uint64_t span, int method,
                       std::uint64_t size, const std::string& sha = std::string(64, 'b'),
                       const std::string& more = "") {
  return R"({"name":")" + name + R"(","offset":)" + std::to_string(offset) + R"(,"span":)" + std::to_string(span) +
         R"(,"method":)" + std::to_string(method) + R"(,"size":)" + std::to_string(size) + R"(,"sha256":")" + sha +
         "\"" + more + "}";
}

std::string list_json(const std::vector<std::string>& entries, const std::string& more = "") {
  std::string text = R"({"schema_version":1,"archive_sha256":")" + kArchiveSha + R"(",)" + more + R"("entries":[)";
  for (std::size_t i = 0; i < entries.size(); ++i) text += (i ? "," : "") + entries[i];
  return text + "]}";
}

Result<FileList> read(const std::string& text, const FileListLimits& limits = {}) {
  const auto bytes = bytes_of(text);
  return read_file_list(bytes, kArchiveSize, kArchiveSha, limits);
}

TEST(FileList, ReadsEveryRecordInOrderWithUnknownMembersIgnored) {
  const auto list = read(list_json(
      {entry_json("Orvane Kell.exe", 100, 60, 8, 500, std::string(63, 'c') + "d", R"(,"later":{"x":[1,{"y":null}]})"),
       entry_json("data/", 0, 40, 0, 0, kEmptySha), entry_json("data/ünï.pak", 160, 50, 0, 20)},
      R"("comment":["a",{"b":2}],)"));
  ASSERT_TRUE(list) << list.error().text();
  ASSERT_EQ(list->entries.size(), 3u);
  const ListedEntry& exe = list->entries[0];
  EXPECT_EQ(exe.name, "Orvane Kell.exe");
  EXPECT_EQ(exe.offset, 100u);
  EXPECT_EQ(exe.span, 60u);
  EXPECT_EQ(exe.method, 8);
  EXPECT_EQ(exe.size, 500u);
  EXPECT_EQ(exe.sha256[0], 0xcc);
  EXPECT_EQ(exe.sha256[31], 0xcd);
  EXPECT_TRUE(list->entries[1].is_directory());
  EXPECT_EQ(list->entries[2].name, "data/ünï.pak");
}

TEST(FileList, RefusesWhatItCannotTrust) {
  const std::string ok = entry_json("a.txt", 0, 40, 0, 5);
  struct Case {
    std::string what;
    std::string text;
    std::string detail;
  };
  const std::vector<Case> cases = {
      {"not JSON", "{", "file list is not JSON"},
      {"trailing text", list_json({ok}) + "x", "file list is not JSON"},
      {"byte-order mark", "\xEF\xBB\xBF" + list_json({ok}), "file list is not JSON"},
      {"NUL", list_json({ok}) + std::string(1, '\0'), "file list is not JSON"},
      {"an array", "[1,2,3]", "file list is not shaped as a file list"},
      {"another schema", R"({"schema_version":2,"archive_sha256":")" + kArchiveSha + R"(","entries":[]})",
       "file list schema_version 2"},
      {"no schema", R"({"archive_sha256":")" + kArchiveSha + R"(","entries":[]})", "file list has no schema_version"},
      {"no entries", R"({"schema_version":1,"archive_sha256":")" + kArchiveSha + R"("})", "file list has no entries"},
      {"another archive", R"({"schema_version":1,"archive_sha256":")" + std::string(64, 'f') + R"(","entries":[]})",
       "file list is for another archive"},
      {"repeated member", list_json({ok}, R"("schema_version":1,)"), "file list repeats schema_version"},
      {"entry member twice", list_json({entry_json("a", 0, 40, 0, 5, std::string(64, 'b'), R"(,"size":5)")}),
       "file list entry 0 repeats size"},
      {"entry member missing", list_json({R"({"name":"a","offset":0,"span":40,"method":0,"size":5})"}),
       "file list entry 0 has no sha256"},
      {"number as text",
       list_json(
           {R"({"name":"a","offset":"0","span":40,"method":0,"size":5,"sha256":")" + std::string(64, 'b') + "\"}"}),
       "file list entry 0 offset"},
      {"negative offset",
       list_json(
           {R"({"name":"a","offset":-1,"span":40,"method":0,"size":5,"sha256":")" + std::string(64, 'b') + "\"}"}),
       "file list entry 0 offset"},
      {"upper-case digest", list_json({entry_json("a", 0, 40, 0, 5, std::string(64, 'B'))}),
       "file list entry 0 sha256"},
      {"hostile name", list_json({ok, entry_json("../../evil.dll", 40, 40, 0, 5)}), "file list entry 1 name"},
      {"drive name", list_json({entry_json("C:evil", 0, 40, 0, 5)}), "file list entry 0 name"},
      {"other method", list_json({entry_json("a", 0, 40, 12, 5)}), "file list entry 0 method"},
      {"folder with data", list_json({entry_json("d/", 0, 40, 0, 5)}), "file list entry 0 is a folder with data"},
      {"span below a header", list_json({entry_json("a", 0, 29, 8, 5)}), "file list entry 0 span"},
      {"stored bytes past the span", list_json({entry_json("a", 0, 34, 0, 5)}), "file list entry 0 span"},
      {"outside the archive", list_json({ok, entry_json("b", 990, 40, 8, 5)}),
       "file list entry 1 lies outside the archive"},
      {"offset past the end", list_json({entry_json("b", 18446744073709551615u, 40, 8, 5)}),
       "file list entry 0 lies outside the archive"},
      {"overlap", list_json({entry_json("b", 100, 40, 8, 5), ok, entry_json("c", 139, 40, 8, 5)}),
       "file list spans overlap at offset 139"},
  };
  for (const Case& c : cases) {
    const auto list = read(c.text);
    ASSERT_FALSE(list) << c.what;
    EXPECT_EQ(list.error(), SetupError(SetupErrorKind::manifest_invalid, c.detail)) << c.what;
  }
}

TEST(FileList, HoldsTheArchiveLimits) {
  const std::string three =
      list_json({entry_json("a", 0, 40, 8, 10), entry_json("b", 40, 40, 8, 10), entry_json("c", 80, 40, 8, 10)});
  EXPECT_TRUE(read(three, {.max_entries = 3, .max_total_bytes = 30}));
  EXPECT_EQ(read(three, {.max_entries = 2, .max_total_bytes = 30}).error(),
            SetupError(SetupErrorKind::manifest_invalid, "file list has too many entries"));
  EXPECT_EQ(read(three, {.max_entries = 3, .max_total_bytes = 29}).error(),
            SetupError(SetupErrorKind::archive_too_large));
}

}  // namespace
}  // namespace setup
