#include "text/ui_language_win.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <string_view>

namespace setup {
namespace {

// The display language as the system names it ("tr-TR", "en-US"), a reading of its own
// that does not go through the language identifier.
std::wstring_view first_preferred_ui_language(std::wstring& buffer) {
  ULONG count = 0;
  ULONG size = 0;
  if (!::GetUserPreferredUILanguages(MUI_LANGUAGE_NAME, &count, nullptr, &size)) return {};
  buffer.assign(size, L'\0');
  if (!::GetUserPreferredUILanguages(MUI_LANGUAGE_NAME, &count, buffer.data(), &size)) return {};
  return std::wstring_view(buffer.c_str());
}

TEST(DetectUiLanguageTest, FollowsTheUserDisplayLanguage) {
  std::wstring buffer;
  const std::wstring_view name = first_preferred_ui_language(buffer);
  ASSERT_FALSE(name.empty());
  const UiLanguage expected = name.starts_with(L"tr") ? UiLanguage::Turkish : UiLanguage::English;
  EXPECT_EQ(detect_ui_language(), expected);
}

}  // namespace
}  // namespace setup
