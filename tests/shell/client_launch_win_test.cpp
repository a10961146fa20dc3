/*
 * Checks on Windows that command lines survive being split again and that a started client
 * receives the right folder and arguments. Quoting is tested against the system parser. For
 * launching, a probe program is placed where the client would be; it learns the report path from
 * an environment variable and writes down what it was given. The test then waits for that file, so
 * each launch must be followed by reading its report before the next one starts.
 */
#include "shell/client_launch_win.h"

#include <windows.h>

#include <shellapi.h>

#include <gtest/gtest.h>

#include "common/install_layout.h"
#include "common/utf.h"
#include "common/win_text_win.h"
#include "install/legacy_removal.h"
#include "probe_support_win.h"
#include "shell/client_launch.h"
#include "support/temp_folder.h"

namespace setup {
namespace {

// The arguments as CommandLineToArgvW, a parser we did not write, splits them.
std::vector<std::string> split_command_line(const std::string& command_line) {
  int count = 0;
  // The returned array and its strings are one block, so they are copied out before the single
  // LocalFree.
  LPWSTR* arguments = ::CommandLineToArgvW(to_wide(command_line).c_str(), &count);
  std::vector<std::string> split;
  for (int i = 0; i < count; ++i) split.push_back(from_wide(arguments[i]));
  ::LocalFree(arguments);
  return split;
}

TEST(QuoteArgumentWinTest, WindowsSplitsQuotedArgumentsBackUnchanged) {
  const std::string arguments[] = {
      "--user-data-dir=E:\\Data",
      "",
      "a b",
      "tab\there",
      "say \"hi\"",
      "a\"b",
      "E:\\My Data\\",
      "E:\\My Data\\\\",
      "x \\\"y",
      "\\\\server\\share x",
      "--user-data-dir=E:\\Veri \xC3\x87",
  };
  for (const std::string& argument : arguments) {
    SCOPED_TRACE(argument);
    // The program path comes first because the parser treats the first argument by simpler rules,
    // without backslash escapes.
    const std::string command_line =
        "\"C:\\Games\\Orvane Kell\\Orvane Kell.exe\" " + quote_command_line_argument(argument);
    EXPECT_EQ(split_command_line(command_line),
              (std::vector<std::string>{"C:\\Games\\Orvane Kell\\Orvane Kell.exe", argument}));
  }
}

// Starts the probe as the client and returns what it reported: its working folder, then
// each argument.
class LaunchClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::SetEnvironmentVariableW(L"CLIENT_PROBE_REPORT", report_.c_str());
    test::place_client_probe(layout_.app_exe);
  }
  void TearDown() override { ::SetEnvironmentVariableW(L"CLIENT_PROBE_REPORT", nullptr); }

  // Returns no lines if the report does not appear in time, which then fails the comparison with
  // the expected folder.
  std::vector<std::string> reported_lines() {
    std::vector<std::string> lines;
    if (!test::wait_for_file(report_)) return lines;
    std::string text = test::read_file(report_);
    // The rows of a test share one report path. A report left here would be taken for that of the
    // next launch.
    std::filesystem::remove(report_);
    // Only text ended by a newline becomes a line, so "a\nb\n" gives two entries and no empty
    // third.
    for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
      lines.push_back(text.substr(start, end - start));
    }
    return lines;
  }

  // Members are initialised in the order of declaration, and the two below build their paths from
  // temp_, so it has to stay first.
  test::TempFolder temp_;
  const InstallLayout layout_ = layout_for_root(temp_.path() / path_from_text("Root \xC3\x87"));
  const std::filesystem::path report_ = temp_.path() / "report.txt";
};

TEST_F(LaunchClientTest, StartsInTheClientFolderWithUserDataOnlyInCustomMode) {
  struct Row {
    const char* name;
    std::optional<CustomDirectoryPair> custom_directories;
    std::vector<std::string> arguments;
  };
  const Row rows[] = {
      {"installed normally", std::nullopt, {}},
      {"custom directory mode",
       CustomDirectoryPair{layout_.root, path_from_text("E:\\Veri \xC3\x87\\My Data")},
       {"--user-data-dir=E:\\Veri \xC3\x87\\My Data"}},
      {"user data with a quote-sensitive ending",
       CustomDirectoryPair{layout_.root, "E:\\My Data\\"},
       {"--user-data-dir=E:\\My Data\\"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    launch_client(layout_.app_exe, row.custom_directories);
    std::vector<std::string> expected = {path_text(layout_.app_dir)};
    expected.insert(expected.end(), row.arguments.begin(), row.arguments.end());
    EXPECT_EQ(reported_lines(), expected);
  }
}

TEST_F(LaunchClientTest, MissingClientIsIgnored) {
  // The launch must return without throwing. A missing report can only be shown by waiting, and
  // one second limits that cost.
  launch_client(temp_.path() / "missing" / "Orvane Kell.exe", std::nullopt);
  EXPECT_FALSE(test::wait_for_file(report_, std::chrono::seconds(1)));
}

// No executable is passed here, so the client has to be found from the root of the pair, where
// SetUp placed the probe.
TEST_F(LaunchClientTest, InstalledClientInCustomModeGetsItsUserData) {
  const std::filesystem::path user_data = temp_.path() / path_from_text("User Data \xC3\x87");
  launch_installed_client(CustomDirectoryPair{layout_.root, user_data});
  EXPECT_EQ(reported_lines(),
            (std::vector<std::string>{path_text(layout_.app_dir), "--user-data-dir=" + path_text(user_data)}));
}

}  // namespace
}  // namespace setup
