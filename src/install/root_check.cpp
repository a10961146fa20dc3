#include "install/root_check.h"

namespace setup {
namespace {

bool is_trusted_owner(std::string_view owner_sid, std::string_view current_user_sid) {
  return owner_sid == current_user_sid || owner_sid == kLocalSystemSid || owner_sid == kAdministratorsSid;
}

}  // namespace

Result<RootAction> decide_root_action(const RootFacts& facts, std::string_view current_user_sid) {
  // Another user's junction at the root's path could lead to a folder the user owns,
  // which would pass every check below and then be retargeted by its owner later.
  if (facts.link_owner_sid && !is_trusted_owner(*facts.link_owner_sid, current_user_sid)) {
    return fail(SetupErrorKind::root_untrusted);
  }
  // Nothing is created through a link that leads nowhere.
  if (facts.link_owner_sid && facts.kind == RootKind::missing) return fail(SetupErrorKind::root_unavailable);
  switch (facts.kind) {
    case RootKind::missing:
      return RootAction::create_and_protect;
    case RootKind::other:
      return fail(SetupErrorKind::root_untrusted);
    case RootKind::directory:
      break;
  }
  // Whoever owns the folder can rewrite its DACL at will, so a protected DACL proves
  // nothing unless the owner is trusted.
  if (!is_trusted_owner(facts.owner_sid, current_user_sid)) return fail(SetupErrorKind::root_untrusted);
  if ((facts.dacl_control & kDaclProtectedControl) != 0) return RootAction::accept_unchanged;
  return RootAction::protect;
}

std::string root_acl_sddl(std::string_view current_user_sid) {
  const auto entry = [](std::string_view sid) { return "(A;OICI;FA;;;" + std::string(sid) + ")"; };
  return "D:P" + entry(kLocalSystemSid) + entry(kAdministratorsSid) + entry(current_user_sid);
}

}  // namespace setup
