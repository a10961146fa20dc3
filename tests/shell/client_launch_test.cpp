/*
 * Checks the decisions behind starting the client with plain values only: the command line to use,
 * where an installed client may be, which candidate to take and whether a run ends by starting
 * one. No process is started and no disk is read, since the existence check is passed in as a
 * function. The paths are therefore invented, and each test is a table whose row name appears in a
 * failure.
 */
#include "shell/client_launch.h"

#include <gtest/gtest.h>

#include <set>

namespace setup {
namespace {

// The working folder is the parent of the executable in both modes. Custom mode adds a single
// argument, quoted as a whole so that the space in /data/My Data does not split it. The first path
// of the pair does not affect the result, because the executable is already given.
TEST(ClientStartTest, RunsInItsFolderWithTheUserDataArgumentOnlyInCustomMode) {
  const std::filesystem::path exe = "/games/Orvane Kell/Orvane Kell.exe";
  const CustomDirectoryPair custom{"/games", "/data/My Data"};
  struct Row {
    const char* name;
    std::optional<CustomDirectoryPair> custom_directories;
    std::string command_line;
  };
  const Row rows[] = {
      {"installed normally", std::nullopt, "\"/games/Orvane Kell/Orvane Kell.exe\""},
      {"custom directory mode", custom, "\"/games/Orvane Kell/Orvane Kell.exe\" \"--user-data-dir=/data/My Data\""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(client_start(exe, row.custom_directories), (ClientStart{exe, row.command_line, "/games/Orvane Kell"}));
  }
}

// A custom directory pair yields exactly one candidate and shuts out the other sources, so a
// custom run cannot pick up a normal installation. Otherwise each known location adds one
// candidate, the registered one first, and an unknown location is left out without leaving a gap.
TEST(InstalledClientCandidatesTest, OrderDependsOnModeAndWhatIsKnown) {
  const CustomDirectoryPair custom{"/custom", "/custom/UserData"};
  const std::filesystem::path registered = "/registered";
  const std::filesystem::path local = "/local";
  const std::filesystem::path registered_exe = "/registered/Orvane Kell/Orvane Kell.exe";
  // The legacy folder is written with a Windows separator, which the host keeps in the name.
  const std::filesystem::path legacy_exe = "/local/Programs\\orvane-client/OrvaneClient.exe";
  struct Row {
    const char* name;
    std::optional<CustomDirectoryPair> custom_directories;
    std::optional<std::filesystem::path> registered_location;
    std::optional<std::filesystem::path> local_app_data;
    std::vector<std::filesystem::path> candidates;
  };
  const Row rows[] = {
      {"custom directory mode ignores everything else",
       custom,
       registered,
       local,
       {"/custom/Orvane Kell/Orvane Kell.exe"}},
      {"registered before legacy", std::nullopt, registered, local, {registered_exe, legacy_exe}},
      {"no registered location", std::nullopt, std::nullopt, local, {legacy_exe}},
      {"no local application data", std::nullopt, registered, std::nullopt, {registered_exe}},
      {"nothing known", std::nullopt, std::nullopt, std::nullopt, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Vectors are compared, so the order counts as well as the contents.
    EXPECT_EQ(installed_client_candidates(row.custom_directories, row.registered_location, row.local_app_data),
              row.candidates);
  }
}

// The candidate order is the priority: the first path that the predicate accepts wins, even when a
// later one exists too. With none accepted the result is nullopt, not the first guess.
TEST(FirstExistingClientTest, SkipsMissingCandidates) {
  const std::vector<std::filesystem::path> candidates = {"/registered/a.exe", "/local/b.exe"};
  struct Row {
    const char* name;
    std::set<std::filesystem::path> files;
    std::optional<std::filesystem::path> found;
  };
  const Row rows[] = {
      {"first exists", {"/registered/a.exe", "/local/b.exe"}, "/registered/a.exe"},
      {"registered client missing, legacy present", {"/local/b.exe"}, "/local/b.exe"},
      {"none exists", {}, std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The set of the row plays the file system, so a path exists exactly when the row lists it.
    EXPECT_EQ(first_existing_client(candidates, [&](const auto& path) { return row.files.contains(path); }), row.found);
  }
}

// A silent run starts something only with force-run: the new installation after a success, or the
// client that was there before after a failure. A windowed run does so only for an update that
// ended before the done screen, whether or not the installation had succeeded. Force-run has no
// effect in a window or on an uninstall.
TEST(ClientLaunchAtEndTest, ForceRunAndUpdateDecideWhatStarts) {
  struct Row {
    const char* name;
    RunMode mode;
    bool updated;
    bool force_run;
    bool install_succeeded;
    bool reached_done_screen;
    ClientLaunch launch;
  };
  using enum ClientLaunch;
  // The flags in each row are, in order, updated, force-run, install succeeded and done screen
  // reached. They are plain bools, so a swapped pair would still compile.
  const Row rows[] = {
      {"silent, force-run, installed", RunMode::Silent, false, true, true, false, install_result},
      {"silent, force-run, failed", RunMode::Silent, false, true, false, false, installed_client},
      {"silent without force-run, installed", RunMode::Silent, false, false, true, false, nothing},
      {"silent without force-run, failed", RunMode::Silent, false, false, false, false, nothing},
      {"update window closed early", RunMode::Windowed, true, false, false, false, installed_client},
      {"update window closed early after a success", RunMode::Windowed, true, false, true, false, installed_client},
      // The done screen has started the client already.
      {"update reached the done screen", RunMode::Windowed, true, false, true, true, nothing},
      {"window closed early", RunMode::Windowed, false, false, false, false, nothing},
      {"window closed early with force-run", RunMode::Windowed, false, true, false, false, nothing},
      {"window reached the done screen", RunMode::Windowed, false, false, true, true, nothing},
      {"uninstall with force-run", RunMode::Uninstall, false, true, true, false, nothing},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Designated initialisers tie each flag to its field here, so a reordering of RunEnd cannot
    // silently change what a row means.
    const RunEnd run{.mode = row.mode,
                     .options = {.updated = row.updated, .force_run = row.force_run},
                     .install_succeeded = row.install_succeeded,
                     .reached_done_screen = row.reached_done_screen};
    EXPECT_EQ(client_launch_at_end(run), row.launch);
  }
}

}  // namespace
}  // namespace setup
