/*
 * Checks that environment variables are read as UTF-8 text, with unset kept apart from empty, and
 * that the system folder roots are collected from them in a fixed order. The tests change the real
 * environment of the process, so each change goes through a guard object that undoes it at the end
 * of its scope.
 */
#include "common/environment_win.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace setup {
namespace {

// Sets variables for one test and puts every one back as it was (set, empty or unset),
// so later tests in this process see the real system folders again.
class ScopedEnvironment {
 public:
  ~ScopedEnvironment() {
    // Newest first matters when one name is set twice: the first test's ORVANE_TEST_VALUE goes
    // back to its short value, then to its state before the test.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      ::SetEnvironmentVariableW(it->first.c_str(), it->second ? it->second->c_str() : nullptr);
    }
  }
  void set(const std::wstring& name, const wchar_t* value) {
    saved_.emplace_back(name, current(name));
    ::SetEnvironmentVariableW(name.c_str(), value);
  }

 private:
  static std::optional<std::wstring> current(const std::wstring& name) {
    const DWORD size = ::GetEnvironmentVariableW(name.c_str(), nullptr, 0);
    if (size == 0) return ::GetLastError() == ERROR_ENVVAR_NOT_FOUND ? std::nullopt : std::optional(std::wstring());
    std::wstring value(size, L'\0');
    // The first call counted the terminating null, this one does not: C:\R0 gives 6, then 5, and
    // the resize drops the extra character.
    value.resize(::GetEnvironmentVariableW(name.c_str(), value.data(), size));
    return value;
  }
  std::vector<std::pair<std::wstring, std::optional<std::wstring>>> saved_;
};

TEST(EnvironmentTest, SetEmptyAndUnsetVariables) {
  ScopedEnvironment environment;
  environment.set(L"ORVANE_TEST_VALUE", L"D:\\Oyunlar\\\u00C7");
  environment.set(L"ORVANE_TEST_EMPTY", L"");
  environment.set(L"ORVANE_TEST_UNSET", nullptr);
  EXPECT_EQ(environment_variable("ORVANE_TEST_VALUE"), "D:\\Oyunlar\\\xC3\x87");
  EXPECT_EQ(environment_variable("ORVANE_TEST_EMPTY"), "");
  EXPECT_EQ(environment_variable("ORVANE_TEST_UNSET"), std::nullopt);

  const std::wstring long_value(5000, L'x');
  environment.set(L"ORVANE_TEST_VALUE", long_value.c_str());
  EXPECT_EQ(environment_variable("ORVANE_TEST_VALUE"), std::string(5000, 'x'));
}

TEST(EnvironmentTest, SystemFolderRootsInFixedOrderSkippingUnset) {
  const wchar_t* names[] = {L"SystemRoot",   L"windir",      L"ProgramFiles",       L"ProgramFiles(x86)",
                            L"ProgramW6432", L"ProgramData", L"CommonProgramFiles", L"CommonProgramFiles(x86)"};
  const std::vector<std::string> before = read_system_folder_roots();
  {
    ScopedEnvironment environment;
    for (int i = 0; i < 8; ++i) {
      // Index 2, ProgramFiles, is unset, so the expected list goes from R1 to R3. The temporary
      // string lives until set returns.
      environment.set(names[i], i == 2 ? nullptr : (L"C:\\R" + std::to_wstring(i)).c_str());
    }
    EXPECT_EQ(read_system_folder_roots(),
              (std::vector<std::string>{"C:\\R0", "C:\\R1", "C:\\R3", "C:\\R4", "C:\\R5", "C:\\R6", "C:\\R7"}));
  }
  EXPECT_EQ(read_system_folder_roots(), before);
  // Without this, two empty lists would satisfy the comparison above.
  EXPECT_FALSE(before.empty());
}

}  // namespace
}  // namespace setup
