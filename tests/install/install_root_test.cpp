/*
 * Checks how the install root is chosen and how the client's user data argument is written, mostly
 * as tables of rows run through one loop. ResolutionProbe stands between the rows and the
 * functions under test: it hands out callbacks that answer from the row and log that they were
 * called. Comparing the log with the row's expected one shows the order of the steps and also
 * which steps were skipped. The roots in those rows are mere names such as "E" or "C1", since the
 * check is answered from a map and not from the disk.
 */
#include "install/install_root.h"

#include <gtest/gtest.h>

#include <map>

#include "common/utf.h"

namespace setup {
namespace {

using std::filesystem::path;

// A drive root joined with the product folder, as this platform's path joining writes it.
std::string drive_root_text(std::string_view drive) {
  // The separator goes in before the join because a bare "C:" joined on Windows gives the
  // drive-relative "C:OrvaneKell". With it, Windows yields "C:\OrvaneKell", while a platform that
  // treats the backslash as an ordinary character yields "C:\/OrvaneKell".
  return path_text(path_from_text(std::string(drive) + "\\") / "OrvaneKell");
}

// The accepted form is exactly two characters, an ASCII letter of either case and a colon. The
// expected root is built from the row's own text, so "c:" must keep its lower case.
TEST(SystemDriveRootTest, OnlyADriveLetterAndColon) {
  struct Row {
    std::optional<std::string> system_drive;
    bool accepted;
  };
  // The last row needs the explicit length 3: built from the plain literal, the string would end
  // at the NUL and become the accepted "C:". The non-ASCII rows hold several bytes for one
  // character, so "\xC3\x87:" is two characters but three bytes.
  const Row rows[] = {
      {"C:", true},
      {"c:", true},
      {"Z:", true},
      {std::nullopt, false},
      {"", false},
      {"C", false},
      {"C:\\", false},  // three characters
      {"C:/", false},
      {"1:", false},
      {":C", false},
      {"CC", false},
      {"C;", false},
      {" C:", false},
      {"\xC3\x87:", false},      // a letter, but not ASCII
      {"\xEF\xBC\xA3:", false},  // FULLWIDTH LATIN CAPITAL LETTER C
      {"\xEF\xBF\xBD:", false},  // what an unpaired surrogate turns into
      {"C\xEF\xBF\xBD", false},
      {std::string("C:\0", 3), false},
  };
  for (const Row& row : rows) {
    const auto root = system_drive_root(row.system_drive);
    // The quotes tell an empty value from an unset one in a failure message.
    const std::string label = row.system_drive ? "\"" + *row.system_drive + "\"" : "unset";
    if (row.accepted) {
      // Stops the test here on failure, because the next line dereferences the result.
      ASSERT_TRUE(root) << label;
      EXPECT_EQ(path_text(*root), drive_root_text(*row.system_drive)) << label;
    } else {
      EXPECT_FALSE(root) << label;
    }
  }
}

TEST(DefaultRootCandidatesTest, SystemDriveFirstThenLocalAppData) {
  const path local_app_data = path_from_text("C:\\Users\\ayse\\AppData\\Local");
  const path local_root = local_app_data / "OrvaneKell";
  struct Row {
    std::optional<std::string> system_drive;
    std::optional<path> local_app_data;
    std::vector<std::string> expected;
  };
  // A rejected drive or a missing folder just drops its own candidate and leaves the other in
  // place. "C:\" therefore gives the local root alone, and with neither value the list is empty,
  // which is not an error.
  const Row rows[] = {
      {"C:", local_app_data, {drive_root_text("C:"), path_text(local_root)}},
      {"C:\\", local_app_data, {path_text(local_root)}},
      {"1:", local_app_data, {path_text(local_root)}},
      {std::nullopt, local_app_data, {path_text(local_root)}},
      {"D:", std::nullopt, {drive_root_text("D:")}},
      {std::nullopt, std::nullopt, {}},
  };
  for (const Row& row : rows) {
    // Compared as text, the candidates must match in their separators too, which path equality
    // would partly overlook.
    std::vector<std::string> texts;
    for (const path& candidate : default_root_candidates(row.system_drive, row.local_app_data)) {
      texts.push_back(path_text(candidate));
    }
    EXPECT_EQ(texts, row.expected) << row.system_drive.value_or("unset");
  }
}

// Records every provider call and root check in order, and answers each check from a
// table of outcomes (a root missing from the table passes).
class ResolutionProbe {
 public:
  ResolutionProbe(std::optional<path> registered, std::vector<path> candidates,
                  std::map<std::string, SetupError> failures)
      : registered_(std::move(registered)), candidates_(std::move(candidates)), failures_(std::move(failures)) {}

  // The callbacks capture this, so the probe has to outlive whatever holds them.
  RegisteredLocationFn registered_location() {
    return [this] {
      log_.push_back("registered");
      return registered_;
    };
  }
  RootCandidatesFn default_candidates() {
    return [this] {
      log_.push_back("candidates");
      return candidates_;
    };
  }
  RootCheckFn check_root() {
    return [this](const path& root) -> Result<void> {
      const std::string text = path_text(root);
      // Logged before the lookup, so a check that fails still appears in the log.
      log_.push_back("check " + text);
      if (auto failure = failures_.find(text); failure != failures_.end()) return std::unexpected(failure->second);
      return {};
    };
  }
  // One log shared by the three callbacks, which is what makes their relative order visible.
  const std::vector<std::string>& log() const { return log_; }

 private:
  std::optional<path> registered_;
  std::vector<path> candidates_;
  std::map<std::string, SetupError> failures_;
  std::vector<std::string> log_;
};

// An explicit or registered root is final: its failure is returned and nothing else is tried.
// Among the default candidates an unavailable root or a security error moves on to the next one,
// but an untrusted root ends the search. When all of them fail the last error is returned, and an
// empty list counts as unavailable.
TEST(ResolveInstallRootTest, Table) {
  const SetupError untrusted(SetupErrorKind::root_untrusted);
  const SetupError unavailable(SetupErrorKind::root_unavailable);
  // Both are of the kind security and differ in their detail; one is used for a fallback that
  // succeeds, the other for errors that must come back to the caller.
  const SetupError denied(SetupErrorKind::security, "write 5");
  const SetupError unreadable(SetupErrorKind::security, "read 5");
  const std::vector<path> two = {"C1", "C2"};
  struct Row {
    const char* name;
    std::optional<path> explicit_root;
    std::optional<path> registered;
    std::vector<path> candidates;
    std::map<std::string, SetupError> failures;
    Result<path> expected;
    std::vector<std::string> log;
  };
  // For example, with C1 unavailable and C2 untrusted the log ends with both checks and the result
  // is C2's error. With C1 untrusted the log ends at "check C1", which proves that C2 was not
  // tried. The rows with an explicit root also offer "R" and two candidates, so a log of just
  // "check E" shows that neither provider was asked.
  const Row rows[] = {
      {"explicit root passes", "E", "R", two, {}, path("E"), {"check E"}},
      {"explicit root unavailable is final",
       "E",
       "R",
       two,
       {{"E", unavailable}},
       std::unexpected(unavailable),
       {"check E"}},
      {"explicit root untrusted", "E", "R", two, {{"E", untrusted}}, std::unexpected(untrusted), {"check E"}},
      {"registered location passes", std::nullopt, "R", two, {}, path("R"), {"registered", "check R"}},
      {"registered location unavailable is final",
       std::nullopt,
       "R",
       two,
       {{"R", unavailable}},
       std::unexpected(unavailable),
       {"registered", "check R"}},
      {"registered location with a security error",
       std::nullopt,
       "R",
       two,
       {{"R", denied}},
       std::unexpected(denied),
       {"registered", "check R"}},
      {"first candidate passes",
       std::nullopt,
       std::nullopt,
       two,
       {},
       path("C1"),
       {"registered", "candidates", "check C1"}},
      {"unavailable first candidate falls back",
       std::nullopt,
       std::nullopt,
       two,
       {{"C1", unavailable}},
       path("C2"),
       {"registered", "candidates", "check C1", "check C2"}},
      {"security error on the first candidate falls back",
       std::nullopt,
       std::nullopt,
       two,
       {{"C1", unreadable}},
       path("C2"),
       {"registered", "candidates", "check C1", "check C2"}},
      {"untrusted first candidate stops the search",
       std::nullopt,
       std::nullopt,
       two,
       {{"C1", untrusted}},
       std::unexpected(untrusted),
       {"registered", "candidates", "check C1"}},
      {"untrusted after an unavailable candidate",
       std::nullopt,
       std::nullopt,
       two,
       {{"C1", unavailable}, {"C2", untrusted}},
       std::unexpected(untrusted),
       {"registered", "candidates", "check C1", "check C2"}},
      {"all fail: the last error, detail kept",
       std::nullopt,
       std::nullopt,
       two,
       {{"C1", unavailable}, {"C2", denied}},
       std::unexpected(denied),
       {"registered", "candidates", "check C1", "check C2"}},
      {"all fail: the last error is not the first",
       std::nullopt,
       std::nullopt,
       two,
       {{"C1", denied}, {"C2", unavailable}},
       std::unexpected(unavailable),
       {"registered", "candidates", "check C1", "check C2"}},
      {"no candidates", std::nullopt, std::nullopt, {}, {}, std::unexpected(unavailable), {"registered", "candidates"}},
  };
  for (const Row& row : rows) {
    // A new probe for each row, so that the log starts empty.
    ResolutionProbe probe(row.registered, row.candidates, row.failures);
    const Result<path> root = resolve_install_root(row.explicit_root, probe.registered_location(),
                                                   probe.default_candidates(), probe.check_root());
    EXPECT_EQ(root, row.expected) << row.name;
    EXPECT_EQ(probe.log(), row.log) << row.name;
  }
}

// The proposal takes no check callback, so it names a root without knowing whether it can be used.
// The order is the custom directory, the registered location, then the first candidate.
TEST(ProposedInstallRootTest, Table) {
  const CustomDirectoryPair custom{path_from_text("D:\\Games\\Orvane"), path_from_text("D:\\Data")};
  struct Row {
    const char* name;
    std::optional<CustomDirectoryPair> custom;
    std::optional<path> registered;
    std::vector<path> candidates;
    path expected;
    std::vector<std::string> log;
  };
  // The empty log of the first row means that custom directory mode asks neither provider. Without
  // any candidate the proposal is the bare relative folder name, so the caller still gets a path.
  const Row rows[] = {
      {"custom directory mode", custom, "R", {"C1"}, custom.install_dir, {}},
      {"registered location", std::nullopt, "R", {"C1"}, "R", {"registered"}},
      {"first candidate, unchecked", std::nullopt, std::nullopt, {"C1", "C2"}, "C1", {"registered", "candidates"}},
      {"no candidate", std::nullopt, std::nullopt, {}, "OrvaneKell", {"registered", "candidates"}},
  };
  for (const Row& row : rows) {
    // No failures are needed, since check_root is never handed out here.
    ResolutionProbe probe(row.registered, row.candidates, {});
    EXPECT_EQ(proposed_install_root(row.custom, probe.registered_location(), probe.default_candidates()), row.expected)
        << row.name;
    EXPECT_EQ(probe.log(), row.log) << row.name;
  }
}

// Without a custom pair there is no argument at all, rather than an empty one. The value is the
// pair's second folder, passed on in UTF-8 and without quotes although it contains a space.
TEST(UserDataArgumentTest, OnlyInCustomDirectoryMode) {
  EXPECT_EQ(user_data_argument(std::nullopt), std::nullopt);
  const CustomDirectoryPair custom{path_from_text("D:\\Games"), path_from_text("E:\\Veri \xC3\x87")};
  EXPECT_EQ(user_data_argument(custom), "--user-data-dir=E:\\Veri \xC3\x87");

  // A folder name that is not valid Unicode reaches the client's command line lossily.
#ifdef _WIN32
  const path invalid(L"E:\\x\xD800");
#else
  // The byte FF cannot occur in UTF-8, just as the lone surrogate above is invalid in UTF-16. Both
  // must come out as one U+FFFD, the bytes EF BF BD, so a single expectation serves both
  // platforms.
  const path invalid("E:\\x\xFF");
#endif
  EXPECT_EQ(user_data_argument(CustomDirectoryPair{custom.install_dir, invalid}), "--user-data-dir=E:\\x\xEF\xBF\xBD");
}

}  // namespace
}  // namespace setup
