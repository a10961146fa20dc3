#include "common/environment_win.h"

#include <windows.h>

#include <gtest/gtest.h>

namespace setup {
namespace {

TEST(EnvironmentTest, SetEmptyAndUnsetVariables) {
  ::SetEnvironmentVariableW(L"ORVANE_TEST_VALUE", L"D:\\Oyunlar\\\u00C7");
  ::SetEnvironmentVariableW(L"ORVANE_TEST_EMPTY", L"");
  ::SetEnvironmentVariableW(L"ORVANE_TEST_UNSET", nullptr);
  EXPECT_EQ(environment_variable("ORVANE_TEST_VALUE"), "D:\\Oyunlar\\\xC3\x87");
  EXPECT_EQ(environment_variable("ORVANE_TEST_EMPTY"), "");
  EXPECT_EQ(environment_variable("ORVANE_TEST_UNSET"), std::nullopt);

  const std::wstring long_value(5000, L'x');
  ::SetEnvironmentVariableW(L"ORVANE_TEST_VALUE", long_value.c_str());
  EXPECT_EQ(environment_variable("ORVANE_TEST_VALUE"), std::string(5000, 'x'));
}

TEST(EnvironmentTest, SystemFolderRootsInFixedOrderSkippingUnset) {
  const wchar_t* names[] = {L"SystemRoot",   L"windir",      L"ProgramFiles",       L"ProgramFiles(x86)",
                            L"ProgramW6432", L"ProgramData", L"CommonProgramFiles", L"CommonProgramFiles(x86)"};
  for (int i = 0; i < 8; ++i) {
    ::SetEnvironmentVariableW(names[i], i == 2 ? nullptr : (L"C:\\R" + std::to_wstring(i)).c_str());
  }
  EXPECT_EQ(read_system_folder_roots(),
            (std::vector<std::string>{"C:\\R0", "C:\\R1", "C:\\R3", "C:\\R4", "C:\\R5", "C:\\R6", "C:\\R7"}));
}

}  // namespace
}  // namespace setup
