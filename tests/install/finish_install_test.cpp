// The finishing sequence and the swap over real files: the order of the steps, what each
// failure leaves, and that an interruption at any file operation never loses the client.
#include "install/finish_install.h"

#include <gtest/gtest.h>

#include <iostream>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/utf.h"
#include "dev/interrupting_file_store.h"
#include "install/commit.h"
#include "support/host_file_store.h"
#include "support/temp_folder.h"

namespace setup {
namespace {

using Tree = std::map<std::string, std::string>;

// Every file below `folder` with its content; folders count by their files.
Tree tree_of(const std::filesystem::path& folder) {
  Tree tree;
  if (!std::filesystem::exists(folder)) return tree;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) {
      tree[std::filesystem::relative(entry.path(), folder).generic_string()] = test::read_file(entry.path());
    }
  }
  return tree;
}

void write_tree(const std::filesystem::path& folder, const Tree& tree) {
  for (const auto& [name, content] : tree) {
    std::filesystem::create_directories((folder / name).parent_path());
    test::write_file(folder / name, content);
  }
}

const Tree kOld = {{"Orvane Kell.exe", "old exe"}, {"old-only.dat", "gone after the update"}, {"data/a", "old a"}};
const Tree kNew = {{"Orvane Kell.exe", "new exe"}, {"data/a", "new a"}, {"data/b", "new b"}};

// The real files through the development twin's interrupting store, stopped at the n-th
// change of the disk counted from the last restart: with `fail` the change returns an
// error, otherwise it throws, the nearest a unit test gets to a process that is killed at
// that moment.
class StoppingFiles {
 public:
  struct Killed {};

  void restart(std::optional<std::uint64_t> stop_at, bool fail = false) {
    stop_at_ = stop_at;
    fail_ = fail;
    first_ = store_.changes();
  }
  std::uint64_t changes() const { return store_.changes() - first_; }
  FileStore& store() { return store_; }

 private:
  Result<void> interrupt(std::uint64_t change) {
    if (!stop_at_ || change - first_ != *stop_at_) return {};
    if (fail_) return fail(SetupErrorKind::file_system, "injected");
    throw Killed{};
  }

  std::optional<std::uint64_t> stop_at_;
  bool fail_ = false;
  std::uint64_t first_ = 0;
  test::HostFileStore inner_;
  InterruptingFileStore store_{inner_, [this](std::uint64_t change) { return interrupt(change); }};
};

// Records the order of the system steps; any of them can be made to fail.
class RecordingSystem final : public FinishingSystem {
 public:
  std::vector<std::string> calls;
  std::vector<std::filesystem::path> legacy;
  std::vector<std::filesystem::path> watched;
  std::string fail_step;
  std::filesystem::path running;

  Result<std::vector<std::filesystem::path>> scan_legacy_installations() override {
    TRY(step("scan"));
    return legacy;
  }
  Result<void> wait_for_clients_to_exit(const std::vector<std::filesystem::path>& folders) override {
    watched = folders;
    return step("wait");
  }
  Result<void> remove_legacy_installations() override { return step("remove legacy"); }
  Result<void> remove_legacy_shortcuts() override { return step("legacy shortcuts"); }
  Result<void> create_shortcuts(const InstallLayout&) override { return step("shortcuts"); }
  Result<void> write_uninstall_entry(const InstallLayout&, std::string_view version) override {
    return step("entry " + std::string(version));
  }
  Result<std::filesystem::path> running_executable() override { return running; }
  void append_setup_log(const std::filesystem::path&, std::string_view text) override {
    calls.push_back("log " + std::string(text));
  }

 private:
  Result<void> step(const std::string& name) {
    calls.push_back(name);
    if (name.starts_with(fail_step) && !fail_step.empty()) return fail(SetupErrorKind::application_running);
    return {};
  }
};

class FinishInstallTest : public testing::Test {
 protected:
  FinishInstallTest() {
    system_.running = temp_.path() / "downloads" / "OrvaneKellSetup.exe";
    std::filesystem::create_directories(system_.running.parent_path());
    test::write_file(system_.running, "setup program");
    std::filesystem::create_directories(layout_.download_dir);
    test::write_file(partial_, "archive");
    write_tree(layout_.staging_dir, kNew);
  }

  Result<InstallOutcome> finish(bool custom = false) {
    return finish_install({layout_, "2.4.0", partial_, custom, {}}, system_, files_.store(),
                          [&](SetupStage stage, std::uint64_t, std::uint64_t) {
                            system_.calls.push_back("report " + std::to_string(static_cast<int>(stage)));
                          });
  }

  test::TempFolder temp_{"finish-test"};
  InstallLayout layout_ = layout_for_root(temp_.path() / "OrvaneKell");
  std::filesystem::path partial_ = layout_.download_dir / "OrvaneKell-2.4.0-win-x64.zip.partial";
  RecordingSystem system_;
  StoppingFiles files_;
  int operations_ = 0;
};

TEST_F(FinishInstallTest, StepsRunInOrderAndTheUpdateReplacesTheOldFiles) {
  write_tree(layout_.app_dir, kOld);
  system_.legacy = {temp_.path() / "legacy"};
  const auto outcome = finish();
  ASSERT_TRUE(outcome) << outcome.error().text();
  EXPECT_EQ(*outcome, (InstallOutcome{"2.4.0", layout_}));
  EXPECT_EQ(system_.calls,
            (std::vector<std::string>{"report 4", "scan", "log legacy installs found 1", "wait", "remove legacy",
                                      "legacy shortcuts", "shortcuts", "entry 2.4.0", "report 5"}));
  EXPECT_EQ(system_.watched, (std::vector<std::filesystem::path>{layout_.app_dir, temp_.path() / "legacy"}));
  EXPECT_EQ(tree_of(layout_.app_dir), kNew);
  EXPECT_FALSE(std::filesystem::exists(layout_.staging_dir));
  EXPECT_FALSE(std::filesystem::exists(layout_.previous_dir));
  EXPECT_FALSE(std::filesystem::exists(partial_));
  EXPECT_TRUE(std::filesystem::exists(layout_.download_dir));
  EXPECT_EQ(test::read_file(layout_.setup_exe), "setup program");
  EXPECT_FALSE(std::filesystem::exists(path_text(layout_.setup_exe) + ".new"));
}

TEST_F(FinishInstallTest, CustomDirectoryModeOnlyWaitsSwapsAndCopies) {
  const auto outcome = finish(true);
  ASSERT_TRUE(outcome);
  EXPECT_EQ(system_.calls, (std::vector<std::string>{"report 4", "wait", "report 5"}));
  EXPECT_EQ(tree_of(layout_.app_dir), kNew);
}

TEST_F(FinishInstallTest, MissingExecutableTouchesNothingOutsideTheStagingFolder) {
  write_tree(layout_.app_dir, kOld);
  std::filesystem::remove(layout_.staging_dir / "Orvane Kell.exe");
  std::filesystem::create_directories(layout_.staging_dir / "Orvane Kell.exe");  // a folder of that name
  const auto outcome = finish();
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), SetupError(SetupErrorKind::archive_invalid, "executable missing"));
  EXPECT_TRUE(system_.calls.empty());
  EXPECT_EQ(tree_of(layout_.app_dir), kOld);
  EXPECT_TRUE(std::filesystem::exists(partial_));
}

TEST_F(FinishInstallTest, AFailingSystemStepStopsTheSequence) {
  const struct {
    const char* step;
    const Tree app;  // what the app folder holds afterwards
  } cases[] = {
      {"scan", kOld},      {"wait", kOld},  {"remove legacy", kOld}, {"legacy shortcuts", kOld},
      {"shortcuts", kNew}, {"entry", kNew},
  };
  for (const auto& c : cases) {
    std::filesystem::remove_all(layout_.app_dir);
    write_tree(layout_.app_dir, kOld);
    write_tree(layout_.staging_dir, kNew);
    system_.calls.clear();
    system_.fail_step = c.step;
    ASSERT_FALSE(finish()) << c.step;
    EXPECT_EQ(system_.calls.back().rfind(c.step, 0), 0u) << c.step;
    EXPECT_EQ(tree_of(layout_.app_dir), c.app) << c.step;
    EXPECT_TRUE(std::filesystem::exists(partial_)) << c.step;  // no new download after a failed finish
  }
}

TEST_F(FinishInstallTest, RunningFromTheInstalledCopySkipsTheSetupCopy) {
  test::write_file(layout_.setup_exe, "installed copy");
  system_.running = layout_.setup_exe;
  ASSERT_TRUE(finish());
  EXPECT_EQ(test::read_file(layout_.setup_exe), "installed copy");
}

// The installed copy started under another name for it: a path with doubled separators,
// or a name no path comparison can match (a folder link stands in for an 8.3 short name).
// Copying a running program over itself would fail the install.
TEST_F(FinishInstallTest, TheInstalledCopyUnderAnotherNameIsRecognised) {
  std::vector<std::filesystem::path> names = {path_from_text(path_text(layout_.root) + "//OrvaneKellSetup.exe")};
  const std::filesystem::path alias = temp_.path() / "ORVANE~1";
  std::error_code no_links;  // Wine makes no symbolic links
  std::filesystem::create_directory_symlink(layout_.root, alias, no_links);
  if (!no_links) names.push_back(alias / "OrvaneKellSetup.exe");
  for (const std::filesystem::path& running : names) {
    SCOPED_TRACE(path_text(running));
    test::write_file(layout_.setup_exe, "installed copy");
    write_tree(layout_.staging_dir, kNew);
    system_.running = running;
    ASSERT_TRUE(finish());
    EXPECT_EQ(test::read_file(layout_.setup_exe), "installed copy");
    EXPECT_FALSE(std::filesystem::exists(path_text(layout_.setup_exe) + ".new"));
  }
  EXPECT_EQ(names.size(), no_links ? 1u : 2u);
}

TEST(CommitStagedFilesTest, LeftOversAndAFailedSecondRename) {
  test::TempFolder temp("commit-test");
  const InstallLayout layout = layout_for_root(temp.path() / "root");
  StoppingFiles files;

  // A backup left beside a complete installation is deleted first.
  write_tree(layout.app_dir, kOld);
  write_tree(layout.previous_dir, {{"stale", "x"}});
  write_tree(layout.staging_dir, kNew);
  ASSERT_TRUE(commit_staged_files(layout, files.store()));
  EXPECT_EQ(tree_of(layout.app_dir), kNew);
  EXPECT_FALSE(std::filesystem::exists(layout.previous_dir));

  // The second rename fails: the old installation is back and the error is the swap's.
  write_tree(layout.staging_dir, kNew);
  std::filesystem::remove_all(layout.app_dir);
  write_tree(layout.app_dir, kOld);
  files.restart(2, true);  // 1: app -> .previous, 2: .staging -> app
  EXPECT_EQ(commit_staged_files(layout, files.store()).error(), SetupError(SetupErrorKind::file_system, "injected"));
  EXPECT_EQ(tree_of(layout.app_dir), kOld);
  EXPECT_EQ(tree_of(layout.staging_dir), kNew);
  EXPECT_FALSE(std::filesystem::exists(layout.previous_dir));
}

// Stops the finishing sequence at every file operation it makes, as a killed process would,
// and checks after each stop that the client is complete: the old release or the new one in
// the app folder, or (between the two renames of the swap) the old one whole in the backup,
// which the next run's first step puts back. Then the next run finishes cleanly.
TEST_F(FinishInstallTest, AnInterruptionAtAnyFileOperationNeverLosesTheClient) {
  write_tree(layout_.app_dir, kOld);
  {
    // Count the operations of an undisturbed run on a copy of the same state.
    test::TempFolder probe_root("finish-probe");
    const InstallLayout probe = layout_for_root(probe_root.path() / "OrvaneKell");
    write_tree(probe.app_dir, kOld);
    write_tree(probe.staging_dir, kNew);
    std::filesystem::create_directories(probe.download_dir);
    test::write_file(probe.setup_exe, "older setup");
    RecordingSystem system;
    system.running = system_.running;
    StoppingFiles counting;
    ASSERT_TRUE(finish_install({probe, "2.4.0", probe.download_dir / "p", false, {}}, system, counting.store(),
                               [](SetupStage, std::uint64_t, std::uint64_t) {}));
    ASSERT_GE(counting.changes(), 5u);
    operations_ = static_cast<int>(counting.changes());
  }
  for (int point = 1; point <= operations_; ++point) {
    std::filesystem::remove_all(layout_.root);
    write_tree(layout_.app_dir, kOld);
    write_tree(layout_.staging_dir, kNew);
    std::filesystem::create_directories(layout_.download_dir);
    test::write_file(partial_, "archive");
    test::write_file(layout_.setup_exe, "older setup");
    files_.restart(point);
    EXPECT_THROW(finish(), StoppingFiles::Killed) << point;

    const Tree app = tree_of(layout_.app_dir);
    if (!std::filesystem::exists(layout_.app_dir)) {
      EXPECT_EQ(tree_of(layout_.previous_dir), kOld) << point;
    } else {
      EXPECT_TRUE(app == kOld || app == kNew) << point;
    }
    // The uninstall entry names the setup copy: there is always a complete one.
    const std::string setup_copy = test::read_file(layout_.setup_exe);
    EXPECT_TRUE(setup_copy == "older setup" || setup_copy == "setup program") << point;

    // The next run: the interrupted swap is undone first, then everything finishes.
    files_.restart(std::nullopt);
    ASSERT_TRUE(restore_interrupted_swap(layout_, files_.store())) << point;
    const Tree restored = tree_of(layout_.app_dir);
    EXPECT_TRUE(restored == kOld || restored == kNew) << point;
    if (!std::filesystem::exists(layout_.staging_dir)) write_tree(layout_.staging_dir, kNew);  // a new extraction
    const auto finished = finish();
    ASSERT_TRUE(finished) << point << ": " << finished.error().text();
    EXPECT_EQ(tree_of(layout_.app_dir), kNew) << point;
    EXPECT_FALSE(std::filesystem::exists(layout_.staging_dir)) << point;
    EXPECT_FALSE(std::filesystem::exists(layout_.previous_dir)) << point;
    EXPECT_FALSE(std::filesystem::exists(path_text(layout_.setup_exe) + ".new")) << point;
  }
  std::cout << "interrupted at each of " << operations_ << " file operations\n";
}

}  // namespace
}  // namespace setup
