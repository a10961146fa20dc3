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

// The publisher's step past the setup's rules: every case here is a name the setup's own
// rules accept and Windows does not create (or opens as a device).
TEST(WindowsNameRefusal, RefusesWhatWindowsCannotCreate) {
  struct Case {
    std::string name;
    std::string_view reason;  // a piece of the refusal, or empty for an accepted name
  };
  const std::string long_component(256, 'a');
  const std::string longest_component(255, 'a');
  // 255 characters of three UTF-8 bytes each are 255 UTF-16 units; one more is too many.
  std::string wide_component;
  for (int i = 0; i < 256; ++i) wide_component += "ğ";
  const Case cases[] = {
      {"data/what?.txt", "holds '?'"},
      {"data/a|b.txt", "holds '|'"},
      {"a<b", "holds '<'"},
      {"a>b", "holds '>'"},
      {"say\"hi\"", "holds '\"'"},
      {"star*/x", "holds '*'"},
      {"tab\there", "control character U+0009"},
      {"line\nfeed", "control character U+000A"},
      {"x\x1f", "control character U+001F"},
      {"data/" + long_component, "256 UTF-16 units"},
      {"data/" + wide_component, "256 UTF-16 units"},
      {"CON", "device name"},
      {"data/nul.txt", "device name"},
      {"Com1.log", "device name"},
      {"lpt9", "device name"},
      {"aux .txt", "device name"},
      {"COM\u00b9", "device name"},
      // Accepted: the setup's rules already say what may be a name.
      {"data/" + longest_component, ""},
      {"data/" + wide_component.substr(2), ""},
      {"CONFIG.ini", ""},
      {"com10", ""},
      {"lpt", ""},
      {"nul_file", ""},
      {"Türkçe/ğ.txt", ""},
      {"a#b%c&d'e+f,g;h=i[j]k{l}m~n", ""},
      {"\x7f", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(entry_relative_path(c.name).has_value()) << "the case must pass the setup's own rules";
    const auto refusal = windows_name_refusal(c.name, 300);
    if (c.reason.empty()) {
      EXPECT_FALSE(refusal.has_value()) << *refusal;
    } else {
      ASSERT_TRUE(refusal.has_value());
      EXPECT_NE(refusal->find(c.reason), std::string::npos) << *refusal;
    }
  }
}

TEST(WindowsNameRefusal, CountsTheWholePathUnderTheFolder) {
  // Folder + separator + the path: exactly 32,767 units is the most Windows takes.
  std::string name;
  while (name.size() + 200 < 32000) name += std::string(199, 'd') + "/";
  name += "file";
  const std::size_t name_units = name.size();
  const std::size_t fits = 32767 - 1 - name_units;
  EXPECT_FALSE(windows_name_refusal(name, fits).has_value());
  const auto refusal = windows_name_refusal(name, fits + 1);
  ASSERT_TRUE(refusal.has_value());
  EXPECT_NE(refusal->find("32768 UTF-16 units"), std::string::npos) << *refusal;
  // Empty and "." components take no room on disk.
  EXPECT_FALSE(windows_name_refusal("./" + name, fits).has_value());
}

TEST(WindowsNameSet, FindsNamesThatAreOneFileOnWindows) {
  struct Case {
    std::vector<std::string> names;
    std::string_view collision;  // a piece of the last name's collision, or empty for none
  };
  const Case cases[] = {
      {{"Data/config.ini", "data/config.ini"}, "are one file on Windows"},
      {{"a/b.txt", "a\\b.txt"}, "are one file on Windows"},
      {{"a/b.txt", "a//B.TXT"}, "are one file on Windows"},
      {{"x.bin", "x.bin"}, "in the archive twice"},
      {{"data", "DATA/b.bin"}, "needs a folder where \"data\" is a file"},
      {{"data/b.bin", "Data"}, "is a file where \"data/b.bin\" made a folder"},
      {{"data/", "DATA"}, "is a file where"},
      // Folders may be named twice, and files may share a folder under any case.
      {{"Data/", "data/", "DATA/a.bin", "data/b.bin"}, ""},
      {{"a.txt", "a.txt.bak", "ab.txt"}, ""},
  };
  for (const Case& c : cases) {
    WindowsNameSet names;
    std::optional<std::string> collision;
    for (const std::string& name : c.names) {
      SCOPED_TRACE(name);
      const auto relative = entry_relative_path(name);
      ASSERT_TRUE(relative.has_value());
      collision = names.add(name, *relative, is_directory_entry(name));
      if (&name != &c.names.back()) ASSERT_FALSE(collision.has_value()) << *collision;
    }
    if (c.collision.empty()) {
      EXPECT_FALSE(collision.has_value()) << *collision;
    } else {
      ASSERT_TRUE(collision.has_value()) << c.names.back();
      EXPECT_NE(collision->find(c.collision), std::string::npos) << *collision;
    }
  }
}

}  // namespace
}  // namespace setup
