#pragma once

#include <cstdint>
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
// are read only for a directory and count only there.
struct RootFacts {
  RootKind kind = RootKind::missing;
  std::string owner_sid;
  std::uint16_t dacl_control = 0;
};

enum class RootAction : std::uint8_t {
  accept_unchanged,
  create_and_protect,  // create the root and its missing parents, then apply the root DACL
  protect,             // apply the root DACL
};

// Refusal is root_untrusted: a root that is not a directory, or whose owner is neither the
// current user, the local system account nor the Administrators group.
Result<RootAction> decide_root_action(const RootFacts& facts, std::string_view current_user_sid);

// The protected DACL every secured root gets: full access, inherited by files and
// subfolders, for the local system account, the Administrators group and the user.
std::string root_acl_sddl(std::string_view current_user_sid);

}  // namespace setup
