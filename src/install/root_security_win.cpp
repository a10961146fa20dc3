#include "install/root_security_win.h"

#include <aclapi.h>
#include <sddl.h>

#include <cstdint>
#include <vector>

#include "common/panic.h"
#include "common/scoped_handle_win.h"
#include "common/win_text_win.h"
#include "install/root_check.h"

namespace setup {
namespace {

std::unexpected<SetupError> security_failure(DWORD code) {
  return fail(SetupErrorKind::security, system_error_text(code));
}
std::unexpected<SetupError> last_security_failure() { return security_failure(::GetLastError()); }

Result<std::string> sid_text(PSID sid) {
  wchar_t* text = nullptr;
  if (!::ConvertSidToStringSidW(sid, &text)) return last_security_failure();
  const std::unique_ptr<void, LocalFreeDeleter> owned(text);
  return from_wide(text);
}

// The TOKEN_USER record of this process, in storage aligned for its pointers.
Result<std::vector<std::uintptr_t>> token_user() {
  HANDLE raw_token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &raw_token)) return last_security_failure();
  const ScopedHandle token(raw_token);

  DWORD size = 0;
  ::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);  // fails by design: asks for the size
  if (size == 0) return last_security_failure();
  std::vector<std::uintptr_t> buffer((size + sizeof(std::uintptr_t) - 1) / sizeof(std::uintptr_t));
  if (!::GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size)) return last_security_failure();
  return buffer;
}

// Missing only when the system says so; a root it cannot look at is not ours to create.
Result<RootKind> root_kind(const std::filesystem::path& root) {
  const DWORD attributes = ::GetFileAttributesW(root.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return RootKind::missing;
    return fail(SetupErrorKind::root_unavailable);
  }
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? RootKind::directory : RootKind::other;
}

Result<void> read_owner_and_control(const std::filesystem::path& root, RootFacts& facts) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR raw_descriptor = nullptr;
  const DWORD status =
      ::GetNamedSecurityInfoW(root.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                              &owner, nullptr, nullptr, nullptr, &raw_descriptor);
  if (status != ERROR_SUCCESS) return fail(SetupErrorKind::security, "read " + std::to_string(status));
  const LocalSecurityDescriptor descriptor(raw_descriptor);

  auto owner_sid = sid_text(owner);
  if (!owner_sid) return std::unexpected(owner_sid.error());
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  if (!::GetSecurityDescriptorControl(descriptor.get(), &control, &revision)) return last_security_failure();

  facts.owner_sid = std::move(*owner_sid);
  facts.dacl_control = control;
  return {};
}

Result<RootFacts> gather_root_facts(const std::filesystem::path& root) {
  auto kind = root_kind(root);
  if (!kind) return std::unexpected(kind.error());
  RootFacts facts;
  facts.kind = *kind;
  if (facts.kind == RootKind::directory) {
    if (auto read = read_owner_and_control(root, facts); !read) return std::unexpected(read.error());
  }
  return facts;
}

}  // namespace

Result<std::string> current_user_sid() {
  auto buffer = token_user();
  if (!buffer) return std::unexpected(buffer.error());
  return sid_text(reinterpret_cast<const TOKEN_USER*>(buffer->data())->User.Sid);
}

Result<void> secure_install_root(const std::filesystem::path& root) {
  auto user_sid = current_user_sid();
  if (!user_sid) return std::unexpected(user_sid.error());
  auto facts = gather_root_facts(root);
  if (!facts) return std::unexpected(facts.error());
  auto action = decide_root_action(*facts, *user_sid);
  if (!action) return std::unexpected(action.error());

  switch (*action) {
    case RootAction::accept_unchanged:
      return {};
    case RootAction::create_and_protect: {
      std::error_code error;
      std::filesystem::create_directories(root, error);
      if (error) return fail(SetupErrorKind::root_unavailable);
      return apply_root_acl(root, *user_sid);
    }
    case RootAction::protect:
      return apply_root_acl(root, *user_sid);
  }
  panic("unknown root action");
}

Result<LocalSecurityDescriptor> root_acl_descriptor(std::string_view user_sid) {
  const std::wstring sddl = to_wide(root_acl_sddl(user_sid));
  PSECURITY_DESCRIPTOR raw_descriptor = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &raw_descriptor,
                                                              nullptr)) {
    return last_security_failure();
  }
  return LocalSecurityDescriptor(raw_descriptor);
}

Result<void> apply_root_acl(const std::filesystem::path& root, std::string_view user_sid) {
  auto descriptor = root_acl_descriptor(user_sid);
  if (!descriptor) return std::unexpected(descriptor.error());
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  PACL dacl = nullptr;
  if (!::GetSecurityDescriptorDacl(descriptor->get(), &present, &dacl, &defaulted)) return last_security_failure();

  // The object name is the path's own UTF-16, so the folder secured is the folder created
  // even when its name is not valid Unicode.
  std::wstring object_name = root.native();
  const DWORD status = ::SetNamedSecurityInfoW(object_name.data(), SE_FILE_OBJECT,
                                               DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                                               nullptr, dacl, nullptr);
  if (status != ERROR_SUCCESS) return fail(SetupErrorKind::security, "write " + std::to_string(status));
  return {};
}

}  // namespace setup
