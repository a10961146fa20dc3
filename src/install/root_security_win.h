#pragma once

#include <windows.h>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "common/scoped_resource_win.h"
#include "common/setup_error.h"

namespace setup {

// A security descriptor the system allocated with LocalAlloc for us.
using LocalSecurityDescriptor = LocalMemory<>;

// The user SID of this process's token in string form.
Result<std::string> current_user_sid();

// Makes the root an existing directory with a trusted owner and a protected DACL, creating
// it (with its missing parents) together with that DACL when absent. A root that is a link
// counts by the link's owner and then by the folder it leads to, which is checked and
// secured through one handle. Errors: root_untrusted, root_unavailable, security.
Result<void> secure_install_root(const std::filesystem::path& root);

// The self-relative descriptor a root is created with or given: the protected root DACL
// for the user, no owner, no group.
Result<LocalSecurityDescriptor> root_acl_descriptor(std::string_view user_sid);

}  // namespace setup
