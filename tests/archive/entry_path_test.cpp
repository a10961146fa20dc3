#include "archive/entry_path.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "common/utf.h"

namespace setup {
namespace {

using namespace std::string_view_literals;

std::vector<std::string> components(const std::filesystem::path& path) {
  std::vector<std::string> parts;
  for (const std::filesystem::path& part : path) parts.push_back(path_text(part));
  return parts;
}

TEST(EntryRelativePath, RefusesNamesThatCouldLeaveTheFolderOrChangeOnWindows) {
  const std::string_view refused[] = {
      ""sv,           "a\0b"sv,   "/etc/x"sv, "\\x"sv,      "C:x"sv,
      "a:b"sv,        "a/../b"sv, ".."sv,     "..."sv,      "a/b."sv,
      "a./b"sv,       "a /b"sv,   "./"sv,     "."sv,        "/"sv,
      "//server/s"sv, "a/.."sv,   "../a"sv,   "a\\..\\b"sv, "dir/file:stream"sv,
      "a/ "sv,        "\0"sv,     "x\0"sv,    "././/"sv,    "a/b/../../c"sv,
  };
  for (const std::string_view name : refused) {
    EXPECT_FALSE(entry_relative_path(name).has_value()) << "name: " << std::string(name);
  }
}

TEST(EntryRelativePath, AcceptsPlainComponents) {
  struct Case {
    std::string_view name;
    std::vector<std::string> parts;
  };
  const Case cases[] = {
      {"a/./b", {"a", "b"}},
      {"a//b", {"a", "b"}},
      {" leading", {" leading"}},
      {"a.b", {"a.b"}},
      {"sub\\file.txt", {"sub", "file.txt"}},
      {"dir/", {"dir"}},
      {"dir\\", {"dir"}},
      {"./a", {"a"}},
      {"a/b/c.txt", {"a", "b", "c.txt"}},
      {".hidden", {".hidden"}},
      {"a..b/c", {"a..b", "c"}},
      {"Türkçe/ğ.txt", {"Türkçe", "ğ.txt"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name));
    const std::optional<std::filesystem::path> path = entry_relative_path(c.name);
    ASSERT_TRUE(path.has_value());
    EXPECT_TRUE(path->is_relative());
    EXPECT_EQ(components(*path), c.parts);
  }
}

TEST(EntryKinds, DirectoryByTrailingSeparator) {
  EXPECT_TRUE(is_directory_entry("dir/"));
  EXPECT_TRUE(is_directory_entry("a\\b\\"));
  EXPECT_FALSE(is_directory_entry("dir"));
  EXPECT_FALSE(is_directory_entry("dir/file"));
  EXPECT_FALSE(is_directory_entry(""));
}

TEST(EntryKinds, SymbolicLinkNeedsUnixHostAndBothTypeBits) {
  struct Case {
    std::uint8_t host;
    std::uint32_t attributes;
    bool link;
  };
  const Case cases[] = {
      {3, 0120777u << 16, true},           // lrwxrwxrwx
      {3, 0xA0000000u, true},              // the type bits alone
      {3, 0xE0000000u, true},              // both bits of 0xA000 among others
      {3, 0100644u << 16, false},          // regular file
      {3, (040755u << 16) | 0x10, false},  // folder
      {3, 0x20000000u, false},             // one of the two bits
      {3, 0x80000000u, false},
      {0, 0120777u << 16, false},  // MS-DOS host: the upper bits mean nothing
      {10, 0120777u << 16, false},
      {3, 0, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_symbolic_link_entry(c.host, c.attributes), c.link)
        << "host " << int{c.host} << " attributes " << std::hex << c.attributes;
  }
}

}  // namespace
}  // namespace setup
