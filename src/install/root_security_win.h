#pragma once

#include <windows.h>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "common/setup_error.h"

namespace setup {

// Memory the system allocated with LocalAlloc for us: SID strings, security descriptors.
struct LocalFreeDeleter {
  void operator()(void* memory) const { ::LocalFree(memory); }
};
using LocalSecurityDescriptor = std::unique_ptr<void, LocalFreeDeleter>;

// The user SID of this process's token in string form.
Result<std::string> current_user_sid();

// Makes the root an existing directory with a trusted owner and a protected DACL, creating
// it with its missing parents when absent. Errors: root_untrusted, root_unavailable,
// security.
Result<void> secure_install_root(const std::filesystem::path& root);

// Replaces the root's DACL with the protected root DACL for the user; the owner stays.
Result<void> apply_root_acl(const std::filesystem::path& root, std::string_view user_sid);

// The self-relative descriptor apply_root_acl writes from.
Result<LocalSecurityDescriptor> root_acl_descriptor(std::string_view user_sid);

}  // namespace setup
