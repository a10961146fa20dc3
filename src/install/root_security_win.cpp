#include "install/root_security_win.h"

#include <aclapi.h>
#include <sddl.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "common/file_system_win.h"
#include "common/scoped_resource_win.h"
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
  const LocalMemory<wchar_t> owned(text);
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

bool is_not_found(DWORD error) { return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND; }

// An open root: the handle every later read and write goes through, so that the folder
// checked is the folder secured even if a link on the way is retargeted meanwhile.
struct OpenRoot {
  ScopedHandle handle;
  bool can_write_dac = false;
};

// Opens the root's path itself (`follow` false: a link as the link) or what it leads to.
// WRITE_DAC is asked for but not required: a trusted folder with a protected DACL is
// accepted without writing, and the user may not be allowed to write a DACL there.
Result<std::optional<OpenRoot>> open_root(const std::filesystem::path& root, bool follow) {
  const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
  const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  OpenRoot opened;
  opened.can_write_dac = true;
  for (const DWORD access : {READ_CONTROL | WRITE_DAC | FILE_READ_ATTRIBUTES, READ_CONTROL | FILE_READ_ATTRIBUTES}) {
    opened.handle.reset(
        ::CreateFileW(extended_path(root).c_str(), access, share, nullptr, OPEN_EXISTING, flags, nullptr));
    if (opened.handle.valid()) return opened;
    const DWORD error = ::GetLastError();
    if (is_not_found(error)) return std::nullopt;
    if (error != ERROR_ACCESS_DENIED) break;
    opened.can_write_dac = false;
  }
  // A root that exists but cannot be looked at is not ours to create.
  return fail(SetupErrorKind::root_unavailable);
}

Result<DWORD> attributes_of(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(handle, &info)) return fail(SetupErrorKind::root_unavailable);
  return info.dwFileAttributes;
}

struct OwnerAndControl {
  std::string owner_sid;
  std::uint16_t control = 0;
};

Result<OwnerAndControl> read_owner_and_control(HANDLE handle) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR raw_descriptor = nullptr;
  const DWORD status = ::GetSecurityInfo(handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                         &owner, nullptr, nullptr, nullptr, &raw_descriptor);
  if (status != ERROR_SUCCESS) return fail(SetupErrorKind::security, "read " + std::to_string(status));
  const LocalSecurityDescriptor descriptor(raw_descriptor);

  auto owner_sid = TRY(sid_text(owner));
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  if (!::GetSecurityDescriptorControl(descriptor.get(), &control, &revision)) return last_security_failure();
  return OwnerAndControl{std::move(owner_sid), control};
}

// The facts of an existing root and the open folder they describe; for a link, the
// folder it leads to, opened once.
struct ExistingRoot {
  RootFacts facts;
  std::optional<OpenRoot> folder;
};

Result<ExistingRoot> inspect_root(OpenRoot path_itself, const std::filesystem::path& root) {
  ExistingRoot existing;
  auto attributes = TRY(attributes_of(path_itself.handle.get()));
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    auto link = TRY(read_owner_and_control(path_itself.handle.get()));
    existing.facts.link_owner_sid = std::move(link.owner_sid);
    auto target = TRY(open_root(root, true));
    if (!target) {
      existing.facts.kind = RootKind::missing;
      return existing;
    }
    existing.folder = std::move(target);
    attributes = TRY(attributes_of(existing.folder->handle.get()));
  } else {
    existing.folder = std::move(path_itself);
  }

  existing.facts.kind = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? RootKind::directory : RootKind::other;
  if (existing.facts.kind == RootKind::directory) {
    auto security = TRY(read_owner_and_control(existing.folder->handle.get()));
    existing.facts.owner_sid = std::move(security.owner_sid);
    existing.facts.dacl_control = security.control;
  }
  return existing;
}

Result<PACL> dacl_of(const LocalSecurityDescriptor& descriptor) {
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  PACL dacl = nullptr;
  if (!::GetSecurityDescriptorDacl(descriptor.get(), &present, &dacl, &defaulted)) return last_security_failure();
  return dacl;
}

Result<void> apply_root_acl(const OpenRoot& folder, std::string_view user_sid) {
  if (!folder.can_write_dac) return fail(SetupErrorKind::security, "write " + std::to_string(ERROR_ACCESS_DENIED));
  auto descriptor = TRY(root_acl_descriptor(user_sid));
  auto dacl = TRY(dacl_of(descriptor));
  const DWORD status = ::SetSecurityInfo(folder.handle.get(), SE_FILE_OBJECT,
                                         DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                                         nullptr, dacl, nullptr);
  if (status != ERROR_SUCCESS) return fail(SetupErrorKind::security, "write " + std::to_string(status));
  return {};
}

enum class Creation : std::uint8_t { created, already_there };

// The root is born with its protected DACL: a folder created first and protected after
// would, in between, inherit the parent's entries (on a system drive root those let
// every authenticated user create folders inside it).
Result<Creation> create_root(const std::filesystem::path& root, std::string_view user_sid) {
  if (!create_directory_tree(root.parent_path())) return fail(SetupErrorKind::root_unavailable);
  auto descriptor = TRY(root_acl_descriptor(user_sid));
  SECURITY_ATTRIBUTES attributes{};
  attributes.nLength = sizeof(attributes);
  attributes.lpSecurityDescriptor = descriptor.get();
  if (::CreateDirectoryW(extended_path(root).c_str(), &attributes)) return Creation::created;
  if (::GetLastError() == ERROR_ALREADY_EXISTS) return Creation::already_there;
  return fail(SetupErrorKind::root_unavailable);
}

}  // namespace

Result<std::string> current_user_sid() {
  auto buffer = TRY(token_user());
  return sid_text(reinterpret_cast<const TOKEN_USER*>(buffer.data())->User.Sid);
}

Result<void> secure_install_root(const std::filesystem::path& root) {
  auto user_sid = TRY(current_user_sid());

  // A folder that appears between the look and the creation is checked like any other.
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto path_itself = TRY(open_root(root, false));
    ExistingRoot existing;
    if (path_itself) {
      existing = TRY(inspect_root(std::move(*path_itself), root));
    }
    auto action = TRY(decide_root_action(existing.facts, user_sid));

    switch (action) {
      case RootAction::accept_unchanged:
        return {};
      case RootAction::protect:
        return apply_root_acl(*existing.folder, user_sid);
      case RootAction::create_and_protect: {
        auto created = TRY(create_root(root, user_sid));
        if (created == Creation::created) return {};
        break;
      }
    }
  }
  return fail(SetupErrorKind::root_unavailable);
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

}  // namespace setup
