/*
 * Pins what the decision on an install root makes of facts given as plain values: what stands at
 * the path, its owner's SID, its security control bits and, for a link, the link's own owner. The
 * table runs each row through decide_root_action and expects either an action or a root_untrusted
 * refusal. A separate test covers the one case here that ends in root_unavailable. The last test
 * fixes the text of the access list that a root gets.
 */
#include "install/root_check.h"

#include <gtest/gtest.h>

#include <optional>

namespace setup {
namespace {

// The user the decision is made for in these tests. kOtherUser differs from it only in the last
// digit, so a comparison that looked at the machine part of the SID alone would wrongly accept it.
constexpr std::string_view kUser = "S-1-5-21-1004336348-1177238915-682003330-1001";
constexpr std::string_view kOtherUser = "S-1-5-21-1004336348-1177238915-682003330-1002";
constexpr std::string_view kTrustedInstaller = "S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";

// SE_DACL_PRESENT | SE_SELF_RELATIVE, what a descriptor read from disk carries anyway,
// plus SE_DACL_AUTO_INHERITED on most folders.
constexpr std::uint16_t kUnprotected = 0x8404;
// 0x8404 | 0x1000 = 0x9404. The added bit is SE_DACL_PROTECTED: the folder takes no inheritable
// entries from its parent.
constexpr std::uint16_t kProtected = kUnprotected | 0x1000;

TEST(DecideRootActionTest, Table) {
  struct Row {
    const char* name;
    // Kind, owner's SID, control bits and, where the path is a link, the owner of the link itself.
    // Most rows leave the fourth value out, which stands for a path that is no link.
    RootFacts facts;
    std::optional<RootAction> action;  // nothing: refused as root_untrusted
  };
  // The directory rows vary owner and protection apart from each other. The user, the system
  // account and Administrators are accepted, and then the protected bit alone chooses between
  // accept_unchanged and protect; for other owners even a protected folder is refused.
  const Row rows[] = {
      {"missing root", {RootKind::missing, "", 0}, RootAction::create_and_protect},
      {"file owned by the user", {RootKind::other, std::string(kUser), kProtected}, std::nullopt},
      {"user, protected", {RootKind::directory, std::string(kUser), kProtected}, RootAction::accept_unchanged},
      {"user, only the protected bit", {RootKind::directory, std::string(kUser), 0x1000}, RootAction::accept_unchanged},
      {"user, inherited", {RootKind::directory, std::string(kUser), kUnprotected}, RootAction::protect},
      {"user, empty control", {RootKind::directory, std::string(kUser), 0}, RootAction::protect},
      {"system, protected", {RootKind::directory, "S-1-5-18", kProtected}, RootAction::accept_unchanged},
      {"system, inherited", {RootKind::directory, "S-1-5-18", kUnprotected}, RootAction::protect},
      {"administrators, protected", {RootKind::directory, "S-1-5-32-544", kProtected}, RootAction::accept_unchanged},
      {"administrators, inherited", {RootKind::directory, "S-1-5-32-544", kUnprotected}, RootAction::protect},
      {"other user, protected", {RootKind::directory, std::string(kOtherUser), kProtected}, std::nullopt},
      {"other user, inherited", {RootKind::directory, std::string(kOtherUser), kUnprotected}, std::nullopt},
      {"trusted installer", {RootKind::directory, std::string(kTrustedInstaller), kProtected}, std::nullopt},
      {"users group", {RootKind::directory, "S-1-5-32-545", kProtected}, std::nullopt},
      {"everyone", {RootKind::directory, "S-1-1-0", kUnprotected}, std::nullopt},
      // SIDs are compared whole, never by prefix.
      {"longer administrators-like SID", {RootKind::directory, "S-1-5-32-5440", kProtected}, std::nullopt},
      {"system SID with a suffix", {RootKind::directory, "S-1-5-18-1", kProtected}, std::nullopt},
      {"user SID with a suffix", {RootKind::directory, std::string(kUser) + "0", kProtected}, std::nullopt},
      {"user SID cut short",
       {RootKind::directory, std::string(kUser.substr(0, kUser.size() - 1)), kProtected},
       std::nullopt},
      {"empty owner", {RootKind::directory, "", kProtected}, std::nullopt},
      // A link at the root's path counts by its own owner first, then by what it leads to.
      {"user's link to the user's folder",
       {RootKind::directory, std::string(kUser), kUnprotected, std::string(kUser)},
       RootAction::protect},
      {"administrators' link to a protected system folder",
       {RootKind::directory, "S-1-5-18", kProtected, "S-1-5-32-544"},
       RootAction::accept_unchanged},
      {"other user's link to the user's folder",
       {RootKind::directory, std::string(kUser), kProtected, std::string(kOtherUser)},
       std::nullopt},
      {"other user's link to nowhere", {RootKind::missing, "", 0, std::string(kOtherUser)}, std::nullopt},
      {"everyone's link", {RootKind::directory, std::string(kUser), kProtected, "S-1-1-0"}, std::nullopt},
      {"user's link to another user's folder",
       {RootKind::directory, std::string(kOtherUser), kProtected, std::string(kUser)},
       std::nullopt},
      {"user's link to a file", {RootKind::other, std::string(kUser), kProtected, std::string(kUser)}, std::nullopt},
  };
  for (const Row& row : rows) {
    const Result<RootAction> action = decide_root_action(row.facts, kUser);
    // A failure of another kind ends the test here. The error is read only when there is no
    // action, since || stops at a success.
    ASSERT_TRUE(action || action.error().kind() == SetupErrorKind::root_untrusted) << row.name;
    if (row.action) {
      ASSERT_TRUE(action) << row.name;
      EXPECT_EQ(*action, *row.action) << row.name;
    } else {
      ASSERT_FALSE(action) << row.name;
      EXPECT_EQ(action.error(), SetupError(SetupErrorKind::root_untrusted)) << row.name;
    }
  }
}

// The same missing target under another user's link is root_untrusted in the table, so the link's
// owner is judged before its target. It is not create_and_protect either, which is kept for a path
// where nothing stands at all.
TEST(DecideRootActionTest, TrustedLinkToNothingIsUnavailable) {
  for (const std::string_view owner : {kUser, std::string_view("S-1-5-32-544")}) {
    const Result<RootAction> action = decide_root_action({RootKind::missing, "", 0, std::string(owner)}, kUser);
    ASSERT_FALSE(action) << owner;
    EXPECT_EQ(action.error(), SetupError(SetupErrorKind::root_unavailable)) << owner;
  }
}

TEST(RootAclSddlTest, SystemThenAdministratorsThenUser) {
  // The whole string is compared, so the order of the entries counts too. D:P is a protected DACL,
  // and each entry allows (A) full access (FA), inherited by files and subfolders (OICI). There is
  // no O: or G: part, so owner and group are left out.
  EXPECT_EQ(root_acl_sddl(kUser),
            "D:P(A;OICI;FA;;;S-1-5-18)(A;OICI;FA;;;S-1-5-32-544)"
            "(A;OICI;FA;;;S-1-5-21-1004336348-1177238915-682003330-1001)");
}

}  // namespace
}  // namespace setup
