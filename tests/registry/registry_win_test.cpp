/*
 * Runs the registry operations against the real registry of the current user, below a key that
 * belongs to these tests. What the tests plant with set_raw is read through the operations, and
 * what the operations write is read back with query_raw, so an encoding mistake made alike in both
 * directions cannot cancel itself out. The fixture removes the tests' root key before and after
 * each test, which lets a test count on starting without any key.
 */
#include "registry/registry_win.h"

#include <gtest/gtest.h>

#include "registry/registry_test_support_win.h"

namespace setup {
namespace {

using test::RawValue;
using test::utf16_bytes;

// The operations take UTF-8 and the helpers UTF-16, hence two spellings of one path. They must
// stay the same, and below kTestsRootWide, or the fixture would no longer clean up what the tests
// create.
constexpr char kTestKey[] = "Software\\OrvaneKellSetupTests\\Registry";
const std::wstring kTestKeyWide = L"Software\\OrvaneKellSetupTests\\Registry";
const std::wstring kTestsRootWide = L"Software\\OrvaneKellSetupTests";

// Longer than any key or value name the registry accepts.
const std::string kOverlongName(20000, 'n');

class RegistryOperationsTest : public ::testing::Test {
 protected:
  // Clearing beforehand as well removes what an interrupted run left behind;
  // MissingKeyOrValueReadsAsNothing needs the key to be absent.
  void SetUp() override { test::remove_key(kTestsRootWide); }
  void TearDown() override { test::remove_key(kTestsRootWide); }
};

TEST_F(RegistryOperationsTest, ReadsOnlyWellFormedRegSzText) {
  // One whole unit and half of another. The read is expected to give "ab", as if a zero byte
  // completed the last unit.
  const std::vector<BYTE> odd_length = {'a', 0, 'b'};
  // Stored with its NUL this takes 40002 bytes, and 40000 as UTF-8, so a read through a small
  // fixed buffer would be noticed.
  const std::wstring long_text(20000, L'\u00E7');
  std::string long_utf8;
  for (int i = 0; i < 20000; ++i) long_utf8 += "\xC3\xA7";
  struct Case {
    const char* label;
    RawValue stored;
    std::optional<std::string> read;
  };
  std::vector<Case> cases;
  const auto add = [&](const char* label, DWORD type, std::vector<BYTE> bytes, std::optional<std::string> read) {
    cases.push_back({label, {type, std::move(bytes)}, std::move(read)});
  };
  add("plain", REG_SZ, utf16_bytes(L"C:\\OrvaneKell"), "C:\\OrvaneKell");
  add("non-ASCII and a pair", REG_SZ, utf16_bytes(L"\u00C7 \U0001F600"), "\xC3\x87 \xF0\x9F\x98\x80");
  add("empty with NUL", REG_SZ, utf16_bytes(L""), "");
  // Empty text and a value without any bytes both read as "", which is a different answer from
  // nothing.
  add("no bytes at all", REG_SZ, {}, "");
  add("no terminating NUL", REG_SZ, utf16_bytes(L"1.2.3", false), "1.2.3");
  // The length is given because a std::wstring made from the bare literal would already stop at
  // the inner NUL.
  add("ends at first NUL", REG_SZ, utf16_bytes(std::wstring(L"ab\0cd", 5)), "ab");
  add("odd byte count", REG_SZ, odd_length, "ab");
  add("long", REG_SZ, utf16_bytes(long_text), long_utf8);
  // Text that is not valid UTF-16 reads as nothing; it is neither repaired nor cut at the bad
  // unit.
  add("unpaired high surrogate", REG_SZ, utf16_bytes(L"a\xD800z"), std::nullopt);
  add("unpaired low surrogate at end", REG_SZ, utf16_bytes(L"a\xDC00", false), std::nullopt);
  add("REG_EXPAND_SZ plain", REG_EXPAND_SZ, utf16_bytes(L"C:\\OrvaneKell"), std::nullopt);
  add("REG_EXPAND_SZ with variable", REG_EXPAND_SZ, utf16_bytes(L"%SystemRoot%"), std::nullopt);
  add("REG_MULTI_SZ", REG_MULTI_SZ, utf16_bytes(std::wstring(L"a\0", 2)), std::nullopt);
  add("REG_DWORD", REG_DWORD, test::dword_bytes(1), std::nullopt);
  // The type decides, not the content: well-formed text under another type still reads as nothing.
  add("REG_BINARY holding text", REG_BINARY, utf16_bytes(L"abc"), std::nullopt);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Each case overwrites the same value. This call also creates the key, so the key can be
    // opened only after it.
    ASSERT_EQ(test::set_raw(kTestKeyWide, L"value", c.stored), ERROR_SUCCESS);
    std::optional<RegistryKey> key = open_key_for_reading(kTestKey);
    ASSERT_TRUE(key.has_value());
    EXPECT_EQ(read_text_value(*key, "value"), c.read);
  }
}

TEST_F(RegistryOperationsTest, MissingKeyOrValueReadsAsNothing) {
  EXPECT_FALSE(open_key_for_reading(kTestKey).has_value());
  ASSERT_EQ(test::set_raw(kTestKeyWide, L"other", {REG_SZ, utf16_bytes(L"x")}), ERROR_SUCCESS);
  std::optional<RegistryKey> key = open_key_for_reading(kTestKey);
  ASSERT_TRUE(key.has_value());
  EXPECT_EQ(read_text_value(*key, "value"), std::nullopt);
  // Shows that the nothing above came from the missing name and not from a key that cannot be
  // read.
  EXPECT_EQ(read_text_value(*key, "other"), "x");
}

TEST_F(RegistryOperationsTest, TextIsStoredAsUtf16WithItsNul) {
  Result<RegistryKey> key = create_key_for_writing(kTestKey);
  ASSERT_TRUE(key.has_value()) << key.error().text();
  const struct {
    const char* utf8;
    const wchar_t* utf16;
  } cases[] = {
      {"", L""},
      {"Orvane Kell", L"Orvane Kell"},
      {"D:\\Oyunlar\\\xC3\x87"
       "a\xC4\x9F \xF0\x9F\x98\x80",
       L"D:\\Oyunlar\\\u00C7a\u011F \U0001F600"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.utf8);
    ASSERT_TRUE(write_text_value(*key, "text", c.utf8).has_value());
    const std::optional<RawValue> stored = test::query_raw(kTestKeyWide, L"text");
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->type, static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(stored->bytes, utf16_bytes(c.utf16));
    // States the size without the help of utf16_bytes: the NUL is part of the stored value, so
    // even empty text takes 2 * (0 + 1) = 2 bytes.
    EXPECT_EQ(stored->bytes.size(), 2 * (std::wstring_view(c.utf16).size() + 1));
  }
}

TEST_F(RegistryOperationsTest, NumbersAreLittleEndianDwords) {
  Result<RegistryKey> key = create_key_for_writing(kTestKey);
  ASSERT_TRUE(key.has_value()) << key.error().text();
  // 0x12345678 has four different bytes and must be stored as 78 56 34 12, so a wrong byte order
  // shows; 0xFFFFFFFF covers the full unsigned range.
  for (const std::uint32_t number : {0u, 1u, 0x12345678u, 0xFFFFFFFFu}) {
    ASSERT_TRUE(write_number_value(*key, "number", number).has_value());
    EXPECT_EQ(test::query_raw(kTestKeyWide, L"number"),
              (RawValue{REG_DWORD, {BYTE(number), BYTE(number >> 8), BYTE(number >> 16), BYTE(number >> 24)}}));
  }
}

TEST_F(RegistryOperationsTest, CreatingAnExistingKeyKeepsItsValues) {
  ASSERT_EQ(test::set_raw(kTestKeyWide, L"Comments", {REG_SZ, utf16_bytes(L"kept")}), ERROR_SUCCESS);
  Result<RegistryKey> key = create_key_for_writing(kTestKey);
  ASSERT_TRUE(key.has_value()) << key.error().text();
  ASSERT_TRUE(write_text_value(*key, "DisplayName", "Orvane Kell").has_value());
  // Read through the key that was opened for writing, so that key has to allow reading too.
  EXPECT_EQ(read_text_value(*key, "Comments"), "kept");
  EXPECT_EQ(test::query_raw(kTestKeyWide, L"Comments"), (RawValue{REG_SZ, utf16_bytes(L"kept")}));
}

// The detail carries the operation word and the code Windows returned, in decimal.
TEST_F(RegistryOperationsTest, FailuresNameOperationAndWindowsCode) {
  const std::wstring overlong_key = kTestKeyWide + L"\\" + std::wstring(kOverlongName.begin(), kOverlongName.end());
  HKEY raw = nullptr;
  // Windows is asked for its own code for the overlong name, and the operations must report the
  // same one, so no number is fixed here. The handle needs no closing, since the next line
  // requires the call to fail.
  const LSTATUS create_code = ::RegCreateKeyExW(HKEY_CURRENT_USER, overlong_key.c_str(), 0, nullptr,
                                                REG_OPTION_NON_VOLATILE, KEY_READ | KEY_WRITE, nullptr, &raw, nullptr);
  ASSERT_NE(create_code, ERROR_SUCCESS);
  const LSTATUS delete_code = ::RegDeleteTreeW(HKEY_CURRENT_USER, overlong_key.c_str());
  ASSERT_NE(delete_code, ERROR_SUCCESS);
  // delete_key_tree counts a missing key as success, so with this code there would be no error to
  // compare below.
  ASSERT_NE(delete_code, ERROR_FILE_NOT_FOUND);

  const std::string overlong_subkey = std::string(kTestKey) + "\\" + kOverlongName;
  const Result<RegistryKey> created = create_key_for_writing(overlong_subkey);
  ASSERT_FALSE(created.has_value());
  EXPECT_EQ(created.error(), SetupError(SetupErrorKind::registry, "create " + std::to_string(create_code)));

  const Result<void> deleted = delete_key_tree(overlong_subkey);
  ASSERT_FALSE(deleted.has_value());
  EXPECT_EQ(deleted.error(), SetupError(SetupErrorKind::registry, "delete " + std::to_string(delete_code)));

  // A key opened for reading refuses writes: ERROR_ACCESS_DENIED.
  ASSERT_EQ(test::set_raw(kTestKeyWide, L"v", {REG_SZ, utf16_bytes(L"x")}), ERROR_SUCCESS);
  std::optional<RegistryKey> read_only = open_key_for_reading(kTestKey);
  ASSERT_TRUE(read_only.has_value());
  EXPECT_EQ(write_text_value(*read_only, "DisplayName", "x").error(), SetupError(SetupErrorKind::registry, "set 5"));
  EXPECT_EQ(write_number_value(*read_only, "NoModify", 1).error(), SetupError(SetupErrorKind::registry, "set 5"));
  // The refused write must not leave a value behind.
  EXPECT_EQ(test::query_raw(kTestKeyWide, L"DisplayName"), std::nullopt);
}

TEST_F(RegistryOperationsTest, ValuesStopAtTheFirstFailingWrite) {
  Result<RegistryKey> key = create_key_for_writing(kTestKey);
  ASSERT_TRUE(key.has_value()) << key.error().text();
  // One text and one number come before the name that is refused, so both kinds are written before
  // the failure, and one value after it shows whether writing went on.
  const std::vector<RegistryValue> values = {
      {"first", std::string("one")},
      {"second", std::uint32_t{2}},
      {kOverlongName, std::string("refused")},
      {"fourth", std::string("never")},
  };
  const Result<void> written = write_registry_values(*key, values);
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().kind(), SetupErrorKind::registry);
  EXPECT_TRUE(written.error().detail().starts_with("set ")) << written.error().detail();
  // Code 0 is ERROR_SUCCESS; finding it here would mean that the failing status got lost on its
  // way into the error.
  EXPECT_NE(written.error().detail(), "set 0");
  EXPECT_EQ(test::query_raw(kTestKeyWide, L"first"), (RawValue{REG_SZ, utf16_bytes(L"one")}));
  EXPECT_EQ(test::query_raw(kTestKeyWide, L"second"), (RawValue{REG_DWORD, test::dword_bytes(2)}));
  EXPECT_EQ(test::query_raw(kTestKeyWide, L"fourth"), std::nullopt);
  // Looking values up by name would miss one stored under a shortened form of the overlong name;
  // the count does not.
  EXPECT_EQ(test::value_count(kTestKeyWide), 2u);
}

TEST_F(RegistryOperationsTest, DeleteRemovesTheWholeTreeAndAcceptsAMissingKey) {
  ASSERT_EQ(test::set_raw(kTestKeyWide, L"a", {REG_SZ, utf16_bytes(L"x")}), ERROR_SUCCESS);
  ASSERT_EQ(test::set_raw(kTestKeyWide + L"\\child\\grandchild", L"b", {REG_DWORD, test::dword_bytes(7)}),
            ERROR_SUCCESS);
  // Lies beside the deleted key under the same parent, so a delete that starts one level too high
  // is noticed.
  ASSERT_EQ(test::set_raw(kTestsRootWide + L"\\Sibling", L"c", {REG_SZ, utf16_bytes(L"stays")}), ERROR_SUCCESS);

  EXPECT_TRUE(delete_key_tree(kTestKey).has_value());
  EXPECT_FALSE(test::key_exists(kTestKeyWide));
  EXPECT_TRUE(test::key_exists(kTestsRootWide + L"\\Sibling"));
  EXPECT_TRUE(delete_key_tree(kTestKey).has_value());
  // Here the parent of the named key is missing as well, and that too counts as deleted.
  EXPECT_TRUE(delete_key_tree(std::string(kTestKey) + "\\never\\created").has_value());
}

// Run with HKEY_CURRENT_USER redirected to a scratch key of this process, so that a
// missing guard would empty the scratch key instead of the prefix's user hive.
TEST_F(RegistryOperationsTest, EmptySubkeyDeletesNothing) {
  // Opened before the redirection, while HKEY_CURRENT_USER still leads to the user's own hive.
  Result<RegistryKey> scratch = create_key_for_writing(kTestKey);
  ASSERT_TRUE(scratch.has_value()) << scratch.error().text();
  ASSERT_EQ(::RegOverridePredefKey(HKEY_CURRENT_USER, scratch->get()), ERROR_SUCCESS);
  // A failing ASSERT returns early, so the redirection is undone by a destructor. Being declared
  // after scratch, it runs first, and TearDown then works on the user's hive again.
  struct Restore {
    ~Restore() { ::RegOverridePredefKey(HKEY_CURRENT_USER, nullptr); }
  } restore;
  ASSERT_EQ(test::set_raw(L"Inside", L"marker", {REG_SZ, utf16_bytes(L"x")}), ERROR_SUCCESS);
  ASSERT_TRUE(read_text_value(*scratch, "marker") == std::nullopt);
  ASSERT_TRUE(test::key_exists(L"Inside"));
  {
    HKEY inside = nullptr;
    // Looks through the scratch handle rather than HKEY_CURRENT_USER. The check above would pass
    // without any redirection, while this one passes only if Inside really landed in the scratch
    // key. It has to stay ahead of the delete.
    ASSERT_EQ(::RegOpenKeyExW(scratch->get(), L"Inside", 0, KEY_READ, &inside), ERROR_SUCCESS)
        << "HKEY_CURRENT_USER is not redirected; refusing to go on";
    ::RegCloseKey(inside);
  }

  const Result<void> deleted = delete_key_tree("");
  ASSERT_FALSE(deleted.has_value());
  EXPECT_EQ(deleted.error(), SetupError(SetupErrorKind::registry, "delete 87"));
  // The error alone would not prove that nothing was deleted before it was returned; the marker
  // does.
  EXPECT_EQ(test::query_raw(L"Inside", L"marker"), (RawValue{REG_SZ, utf16_bytes(L"x")}));
}

}  // namespace
}  // namespace setup
