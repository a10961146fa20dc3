#include "registry/legacy_entries_win.h"

#include <gtest/gtest.h>

#include "common/utf.h"
#include "common/win_text_win.h"
#include "registry/registry_test_support_win.h"

namespace setup {
namespace {

using test::kUninstallList;
using test::RawValue;
using test::utf16_bytes;

const std::wstring kPrefix = L"OrvaneKellSetupTests Legacy ";
// The scan is told which folder to look for, so no real folder is needed here.
constexpr char kExpected[] = "C:\\Fake Local\\Programs\\orvane-client";
const std::wstring kExpectedWide = L"C:\\Fake Local\\Programs\\orvane-client";

// Planted entries are named so that the list's sorted enumeration gives a known order.
// Our own entry is planted too: these tests hold the lock on it.
class LegacyEntriesTest : public ::testing::Test {
 protected:
  void SetUp() override { remove_planted(); }
  void TearDown() override { remove_planted(); }

  static void remove_planted() {
    for (const wchar_t* name : {L"A", L"B", L"Beta", L"C", L"Expand", L"\xD800 Broken", L"\xFF3A"}) {
      test::remove_key(kUninstallList + kPrefix + name);
    }
    test::remove_key(kUninstallList + L"OrvaneKell");
  }

  static void plant(const std::wstring& name, const std::wstring& value, std::wstring_view text, DWORD type = REG_SZ) {
    ASSERT_EQ(test::set_raw(kUninstallList + name, value, RawValue{type, utf16_bytes(text)}), ERROR_SUCCESS);
  }

  static std::vector<LegacyInstallation> planted_found() {
    std::vector<LegacyInstallation> found;
    for (LegacyInstallation& installation : scan_legacy_entries(kExpected)) {
      if (installation.key_name.starts_with("OrvaneKellSetupTests") || installation.key_name == "OrvaneKell") {
        found.push_back(std::move(installation));
      }
    }
    return found;
  }
};

TEST_F(LegacyEntriesTest, FindsTheEarlierGenerationInEnumerationOrder) {
  const std::wstring uninstaller = kExpectedWide + L"\\Uninstall Orvane Client.exe";
  plant(kPrefix + L"A", L"InstallLocation", L"C:\\FAKE LOCAL\\Programs\\Orvane-Client\\");
  plant(kPrefix + L"A", L"UninstallString", L"\"" + uninstaller + L"\" /currentuser");
  plant(kPrefix + L"A", L"DisplayName", L"Orvane Client");
  plant(kPrefix + L"B", L"UninstallString", L"\"" + uninstaller + L"\" /currentuser");
  plant(kPrefix + L"Beta", L"InstallLocation", kExpectedWide + L"-beta");
  plant(kPrefix + L"C", L"InstallLocation", kExpectedWide);
  plant(kPrefix + L"C", L"UninstallString", L"\"C:\\Temp\\Uninstall Orvane Client.exe\" /currentuser");
  // Written as REG_EXPAND_SZ by someone else: reads as absent, so nothing matches.
  plant(kPrefix + L"Expand", L"InstallLocation", kExpectedWide, REG_EXPAND_SZ);
  plant(L"OrvaneKell", L"InstallLocation", kExpectedWide);
  plant(L"OrvaneKell", L"UninstallString", L"\"" + uninstaller + L"\" --uninstall");
  // A name that is not valid UTF-16 is passed over, and the scan goes on after it.
  const bool broken_planted = test::set_raw(kUninstallList + kPrefix + L"\xD800 Broken", L"InstallLocation",
                                            RawValue{REG_SZ, utf16_bytes(kExpectedWide)}) == ERROR_SUCCESS;
  // Sorts after the broken name (fullwidth Z).
  plant(kPrefix + L"\xFF3A", L"InstallLocation", kExpectedWide);

  const std::string folder(kExpected);
  const std::string uninstaller_text = from_wide(uninstaller);
  const std::vector<LegacyInstallation> expected = {
      {"OrvaneKellSetupTests Legacy A", path_from_text("C:\\FAKE LOCAL\\Programs\\Orvane-Client\\"),
       path_from_text(uninstaller_text)},
      {"OrvaneKellSetupTests Legacy B", path_from_text(folder), path_from_text(uninstaller_text)},
      {"OrvaneKellSetupTests Legacy C", path_from_text(folder), std::nullopt},
      {"OrvaneKellSetupTests Legacy \xEF\xBC\xBA", path_from_text(folder), std::nullopt},
  };
  EXPECT_TRUE(broken_planted);
  EXPECT_EQ(planted_found(), expected);
}

TEST_F(LegacyEntriesTest, DeletesOneEntryWithEverythingInIt) {
  plant(kPrefix + L"A", L"InstallLocation", kExpectedWide);
  plant(kPrefix + L"A\\Sub\\Deeper", L"Value", L"x");
  plant(kPrefix + L"B", L"InstallLocation", kExpectedWide);

  ASSERT_TRUE(delete_legacy_entry("OrvaneKellSetupTests Legacy A"));
  EXPECT_FALSE(test::key_exists(kUninstallList + kPrefix + L"A"));
  EXPECT_TRUE(test::key_exists(kUninstallList + kPrefix + L"B"));
  // Gone already counts as deleted.
  EXPECT_TRUE(delete_legacy_entry("OrvaneKellSetupTests Legacy A"));
}

// A name that does not stand for one entry of the list never reaches the registry: an
// empty one would delete the whole list.
TEST_F(LegacyEntriesTest, RefusesNamesBeyondOneEntry) {
  plant(kPrefix + L"B\\Sub", L"Value", L"x");
  for (const char* name : {"", "OrvaneKellSetupTests Legacy B\\Sub", "\\"}) {
    const Result<void> deleted = delete_legacy_entry(name);
    ASSERT_FALSE(deleted) << name;
    EXPECT_EQ(deleted.error(), SetupError(SetupErrorKind::registry, "delete 87"));
  }
  EXPECT_TRUE(test::key_exists(kUninstallList + kPrefix + L"B\\Sub"));
  EXPECT_TRUE(test::key_exists(L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall"));
}

}  // namespace
}  // namespace setup
