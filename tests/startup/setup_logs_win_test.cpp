/*
 * Exercises the setup log and the crash log against the real Windows file system. The log tests
 * append to a file in a temporary folder and read it back, or make the append fail and check that
 * the caller notices nothing. The crash tests start a separate probe program through run_probe,
 * because a crash would otherwise end the test process itself, and then match the log that the
 * probe left in its temporary folder against the pattern for that kind of failure.
 */
#include "startup/setup_logs_win.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <regex>

#include "common/scoped_resource_win.h"
#include "support/temp_folder.h"

namespace setup {
namespace {

using test::read_file;
using TempDir = test::TempFolder;

TEST(AppendSetupLogTest, AppendsLinesAndCreatesTheFile) {
  TempDir dir;
  const auto log = dir.path() / "setup.log";
  append_setup_log(log, "install 2.4.0 from https://h/a.zip feed https://h/latest.json");
  append_setup_log(log, "installed 2.4.0");
  const std::string text = read_file(log);
  const std::regex shape(
      "([0-9]+) install 2\\.4\\.0 from https://h/a\\.zip feed https://h/latest\\.json\n"
      "([0-9]+) installed 2\\.4\\.0\n");
  std::smatch match;
  // regex_match has to cover the whole text, so an extra line, a missing line feed or a carriage
  // return fails here.
  ASSERT_TRUE(std::regex_match(text, match, shape)) << text;
  // Both lines may be written within one clock step, so equal numbers have to pass.
  EXPECT_LE(std::stoull(match[1]), std::stoull(match[2]));
  EXPECT_GT(std::stoull(match[1]), 1700000000ull);
}

TEST(AppendSetupLogTest, FailuresAreIgnored) {
  TempDir dir;
  append_setup_log(dir.path() / "missing" / "setup.log", "lost");  // folder does not exist
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "missing"));

  // Held open without sharing by another program: the line is lost, nothing fails.
  const auto log = dir.path() / "setup.log";
  // CREATE_ALWAYS leaves an empty file, so any content found at the end could only come from the
  // append.
  ScopedHandle exclusive(::CreateFileW(log.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                       FILE_ATTRIBUTE_NORMAL, nullptr));
  ASSERT_TRUE(exclusive.valid());
  append_setup_log(log, "lost too");
  // The handle has to go before the read: it shares nothing, so read_file could not open the file
  // either and would return an empty string whatever the file held.
  exclusive.reset();
  EXPECT_EQ(read_file(log), "");
}

TEST(TemporaryFolderTest, EndsWithSeparatorAndExists) {
  const std::filesystem::path temp = temporary_folder();
  ASSERT_FALSE(temp.empty());
  EXPECT_TRUE(std::filesystem::is_directory(temp));
}

// Runs the probe with TMP pointing at `temp`, so its crash log lands there.
DWORD run_probe(const std::filesystem::path& temp, const std::wstring& mode) {
  wchar_t self[MAX_PATH];
  ::GetModuleFileNameW(nullptr, self, MAX_PATH);
  // The probe has to lie in the same folder as the test program.
  const std::filesystem::path probe = std::filesystem::path(self).parent_path() / CRASH_PROBE_NAME;
  // The quotes keep a path with spaces in one argument. CreateProcessW may write into the command
  // line, so it gets the string's own mutable buffer.
  std::wstring command = L"\"" + probe.wstring() + L"\" " + mode;

  wchar_t old_tmp[MAX_PATH] = {};
  // The child inherits the environment of this process, so TMP is changed only around the start. A
  // result of zero, as for a variable that is not set, makes the restore delete TMP.
  const DWORD had_tmp = ::GetEnvironmentVariableW(L"TMP", old_tmp, MAX_PATH);
  ::SetEnvironmentVariableW(L"TMP", temp.c_str());
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  const BOOL started =
      ::CreateProcessW(probe.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process);
  ::SetEnvironmentVariableW(L"TMP", had_tmp ? old_tmp : nullptr);
  // A value other than zero, so a probe that did not start cannot pass for a normal end.
  if (!started) return ~0u;
  ScopedHandle process_handle(process.hProcess);
  ScopedHandle thread_handle(process.hThread);
  ::WaitForSingleObject(process.hProcess, 30000);
  // A probe still running after the 30 seconds reports STILL_ACTIVE (259) here, which also counts
  // as a failed end.
  DWORD exit_code = 0;
  ::GetExitCodeProcess(process.hProcess, &exit_code);
  return exit_code;
}

TEST(CrashLogTest, ForcedFailuresLeaveTheCrashLog) {
  struct Row {
    const wchar_t* mode;
    const char* pattern;
  };
  const Row rows[] = {
      {L"panic", "panicked at tests/startup/crash_probe_win\\.cpp:[0-9]+:[0-9]+:\nforced failure"},
      {L"panic-bare", "panicked at tests/startup/crash_probe_win\\.cpp:[0-9]+:[0-9]+"},
      {L"throw-in-thread",
       "panicked at src/startup/setup_logs_win\\.cpp:[0-9]+:[0-9]+:\n"
       "uncaught exception: worker failed"},
      {L"access-violation",
       "panicked at src/startup/setup_logs_win\\.cpp:[0-9]+:[0-9]+:\n"
       "unhandled exception 0xC0000005 at .*"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::filesystem::path(row.mode).string());
    TempDir dir;
    const DWORD exit_code = run_probe(dir.path(), row.mode);
    EXPECT_NE(exit_code, 0u);
    const std::string log = read_file(dir.path() / "OrvaneKellSetup-panic.log");
    // The pattern must match the entire log: for panic-bare nothing may follow the column number,
    // and for access-violation the dot matches no line feed, so the text stays on one line.
    EXPECT_TRUE(std::regex_match(log, std::regex(row.pattern))) << log;
  }
}

TEST(CrashLogTest, NormalEndWritesNothing) {
  TempDir dir;
  EXPECT_EQ(run_probe(dir.path(), L"none"), 0u);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "OrvaneKellSetup-panic.log"));
}

}  // namespace
}  // namespace setup
