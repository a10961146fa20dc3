// The tree removal's walk over a tree in memory, where a name can be made to change between
// the listing that names it and the open that reaches it, as another program could change
// it on disk: the walk judges what it opened, so a folder swapped for a link is removed as
// the link and what it leads to is never listed nor touched. Wine makes no reparse point at
// all, so this is where links are shown; tests/common/file_store_win_test.cpp runs the same
// walk on the system's calls.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "common/tree_removal.h"

namespace setup {
namespace {

constexpr std::uint32_t kJunction = 0xA0000003;
constexpr std::uint32_t kCloudPlaceholder = 0x9000001A;
constexpr EntryFacts kFile{false, false, 0};
constexpr EntryFacts kFolder{true, false, 0};
constexpr EntryFacts kJunctionFolder{true, true, kJunction};
constexpr EntryFacts kPlaceholderFolder{true, true, kCloudPlaceholder};

// Nodes by number; a handle is a node's number. Node 0 holds the tree's top and a folder
// "outside" that links lead to.
class MemoryTree final : public TreeRemovalSystem<int> {
 public:
  MemoryTree() { nodes_.push_back({kFolder, -1, "", {}}); }

  int add(int parent, const std::string& name, EntryFacts facts) {
    nodes_.push_back({facts, parent, name, {}});
    const int id = static_cast<int>(nodes_.size()) - 1;
    nodes_[parent].children[name] = id;
    return id;
  }
  // What `folder` holds under `name` from now on: a new node, the old one dropped.
  int replace(int folder, const std::string& name, EntryFacts facts) {
    nodes_[folder].children.erase(name);
    return add(folder, name, facts);
  }
  bool exists(int id) const { return !nodes_[id].removed; }
  std::string path(int id) const {
    std::string text;
    for (; id != 0; id = nodes_[id].parent) text = "/" + nodes_[id].name + text;
    return text;
  }

  bool journaling = true;
  std::vector<std::string> journal;
  std::string fail_step;  // the journal line at which the call fails
  // Called before each open: another program changing the folder meanwhile.
  std::function<void(int folder, const std::string& name)> before_open;

  Result<std::vector<std::filesystem::path>> list(const int& folder) override {
    TRY(step([&] { return "list " + path(folder); }));
    std::vector<std::filesystem::path> names;
    for (const auto& [name, id] : nodes_[folder].children) names.emplace_back(name);
    return names;
  }
  Result<int> open(const int& folder, const std::filesystem::path& name) override {
    if (before_open) before_open(folder, name.string());
    TRY(step([&] { return "open " + path(folder) + "/" + name.string(); }));
    const auto found = nodes_[folder].children.find(name.string());
    if (found == nodes_[folder].children.end()) return fail(SetupErrorKind::file_system, "no such file or directory");
    return found->second;
  }
  Result<EntryFacts> facts(const int& entry) override { return nodes_[entry].facts; }
  Result<void> remove(int entry) override {
    TRY(step([&] { return "remove " + path(entry); }));
    Node& node = nodes_[entry];
    if (!node.children.empty()) return fail(SetupErrorKind::file_system, "directory not empty");
    nodes_[node.parent].children.erase(node.name);
    node.removed = true;
    return {};
  }

 private:
  struct Node {
    EntryFacts facts;
    int parent;
    std::string name;
    std::map<std::string, int> children;
    bool removed = false;
  };

  Result<void> step(const std::function<std::string()>& line) {
    if (!journaling) return {};
    journal.push_back(line());
    if (journal.back() == fail_step) return fail(SetupErrorKind::file_system, "permission denied");
    return {};
  }

  std::vector<Node> nodes_;
};

// The tree of the tests: /top holds a file, a folder with a file and a folder of its own,
// a junction and a cloud placeholder folder; the junction leads to /outside.
struct Tree {
  MemoryTree files;
  int outside = files.add(0, "outside", kFolder);
  int kept = files.add(outside, "kept.txt", kFile);
  int top = files.add(0, "top", kFolder);
  int file = files.add(top, "a.txt", kFile);
  int sub = files.add(top, "sub", kFolder);
  int inner = files.add(sub, "b.txt", kFile);
  int deep = files.add(sub, "deep", kFolder);
  int link = files.add(top, "link", kJunctionFolder);
  int synced = files.add(top, "synced", kPlaceholderFolder);
  int synced_file = files.add(synced, "c.txt", kFile);
};

TEST(TreeRemovalTest, EmptiesEachFolderInnermostFirstAndRemovesLinksAsThemselves) {
  Tree tree;
  ASSERT_TRUE(remove_opened_tree(tree.files, tree.top));
  for (const int id : {tree.top, tree.file, tree.sub, tree.inner, tree.deep, tree.link, tree.synced}) {
    EXPECT_FALSE(tree.files.exists(id)) << tree.files.path(id);
  }
  EXPECT_TRUE(tree.files.exists(tree.kept));
  EXPECT_EQ(tree.files.journal, (std::vector<std::string>{
                                    "list /top", "open /top/synced", "list /top/synced", "open /top/synced/c.txt",
                                    "remove /top/synced/c.txt", "remove /top/synced", "open /top/sub", "list /top/sub",
                                    "open /top/sub/deep", "list /top/sub/deep", "remove /top/sub/deep",
                                    "open /top/sub/b.txt", "remove /top/sub/b.txt", "remove /top/sub", "open /top/link",
                                    "remove /top/link", "open /top/a.txt", "remove /top/a.txt", "remove /top"}));
}

// What a name holds when the walk opens it decides, not what the listing said.
TEST(TreeRemovalTest, ANameChangedAfterItsListingIsJudgedAsWhatWasOpened) {
  struct Case {
    const char* what;
    EntryFacts now;
    bool entered;  // listed, its content removed with it
  };
  const Case cases[] = {
      {"a folder swapped for a junction to /outside: the junction goes, /outside stays", kJunctionFolder, false},
      {"a folder swapped for a file", kFile, false},
      {"a folder swapped for another folder", kFolder, true},
      {"a folder swapped for a cloud placeholder", kPlaceholderFolder, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Tree tree;
    int swapped = -1;
    tree.files.before_open = [&](int folder, const std::string& name) {
      if (folder != tree.top || name != "sub" || swapped >= 0) return;
      swapped = tree.files.replace(tree.top, "sub", c.now);
      if (c.entered) tree.files.add(swapped, "new.txt", kFile);
    };
    ASSERT_TRUE(remove_opened_tree(tree.files, tree.top));
    EXPECT_FALSE(tree.files.exists(swapped));
    EXPECT_FALSE(tree.files.exists(tree.top));
    EXPECT_TRUE(tree.files.exists(tree.kept));
    const bool listed = std::ranges::count(tree.files.journal, "list /top/sub") == 1;
    EXPECT_EQ(listed, c.entered);
  }
}

TEST(TreeRemovalTest, TheTopIsJudgedByTheSameRule) {
  struct Case {
    const char* what;
    EntryFacts top;
    std::vector<std::string> journal;
  };
  const Case cases[] = {
      {"a junction goes as itself, never listed", kJunctionFolder, {"remove /top"}},
      {"a file goes alone", kFile, {"remove /top"}},
      {"a cloud placeholder is emptied first",
       kPlaceholderFolder,
       {"list /top", "open /top/x.txt", "remove /top/x.txt", "remove /top"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryTree files;
    const int top = files.add(0, "top", c.top);
    if (c.top.is_directory && c.top.is_reparse_point && c.top.reparse_tag == kCloudPlaceholder) {
      files.add(top, "x.txt", kFile);
    }
    ASSERT_TRUE(remove_opened_tree(files, top));
    EXPECT_EQ(files.journal, c.journal);
    EXPECT_FALSE(files.exists(top));
  }
}

// The first failure ends the walk with its error; nothing after it is touched.
TEST(TreeRemovalTest, TheFirstFailureEndsIt) {
  for (const std::string failing :
       {"list /top", "open /top/sub", "list /top/sub", "remove /top/sub/deep", "remove /top/link", "remove /top"}) {
    SCOPED_TRACE(failing);
    Tree tree;
    tree.files.fail_step = failing;
    const Result<void> removed = remove_opened_tree(tree.files, tree.top);
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error(), SetupError(SetupErrorKind::file_system, "permission denied"));
    EXPECT_EQ(tree.files.journal.back(), failing);
    EXPECT_TRUE(tree.files.exists(tree.top));
  }
}

// Folders are walked with a list of their own, not the thread's stack: a nesting as deep as
// the longest path allows (about 16,000 one-letter folders) is removed like any other.
TEST(TreeRemovalTest, NoDepthOfNestingExhaustsTheStack) {
  MemoryTree files;
  files.journaling = false;
  const int top = files.add(0, "top", kFolder);
  int folder = top;
  for (int depth = 0; depth < 20000; ++depth) folder = files.add(folder, "d", kFolder);
  ASSERT_TRUE(remove_opened_tree(files, top));
  EXPECT_FALSE(files.exists(top));
  EXPECT_FALSE(files.exists(folder));
}

}  // namespace
}  // namespace setup
