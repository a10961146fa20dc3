#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/setup_error.h"

namespace setup {

inline constexpr std::string_view kLocalSystemSid = "S-1-5-18";
inline constexpr std::string_view kAdministratorsSid = "S-1-5-32-544";
// SE_DACL_PROTECTED in a security descriptor's control word: the DACL inherits nothing
// from the parent folder.
inline constexpr std::uint16_t kDaclProtectedControl = 0x1000;

enum class RootKind : std::uint8_t { missing, directory, other };

// What the check learned about a root before deciding. The owner and the control word
// are read only for a directory and count only there. When the root's own path is a
// reparse point (a junction or a symbolic link), `link_owner_sid` is the owner of that
// link and the other facts describe the folder it leads to.
struct RootFacts {
  RootKind kind = RootKind::missing;
  std::string owner_sid;
  std::uint16_t dacl_control = 0;
  std::optional<std::string> link_owner_sid = std::nullopt;
};

enum class RootAction : std::uint8_t {
  accept_unchanged,
  create_and_protect,  // create the root and its missing parents, then apply the root DACL
  protect,             // apply the root DACL
};

// Refusal is root_untrusted: a root that is a link owned by anyone but the current user, the
// local system account or the Administrators group (its owner could point it elsewhere at
// any time), a root that is not a directory, or one whose owner is none of those three.
// A trusted link that leads nowhere is root_unavailable.
Result<RootAction> decide_root_action(const RootFacts& facts, std::string_view current_user_sid);

// The protected DACL every secured root gets: full access, inherited by files and
// subfolders, for the local system account, the Administrators group and the user.
std::string root_acl_sddl(std::string_view current_user_sid);

}  // namespace setup
