#include "install/root_security_win.h"

#include <aclapi.h>
#include <sddl.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <vector>

#include "common/win_text_win.h"
#include "install/install_test_support_win.h"

namespace setup {
namespace {

using install_test::read_file;
using install_test::TempFolder;
using install_test::write_file;

bool running_under_wine() { return ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }

std::string sid_string(PSID sid) {
  wchar_t* text = nullptr;
  if (!::ConvertSidToStringSidW(sid, &text)) return "<invalid SID>";
  std::string result = from_wide(text);
  ::LocalFree(text);
  return result;
}

// The account's SID found by name, apart from the process token.
std::string account_sid() {
  wchar_t name[256];
  DWORD name_size = 256;
  EXPECT_TRUE(::GetUserNameW(name, &name_size));
  BYTE sid[SECURITY_MAX_SID_SIZE];
  DWORD sid_size = sizeof(sid);
  wchar_t domain[256];
  DWORD domain_size = 256;
  SID_NAME_USE use;
  EXPECT_TRUE(::LookupAccountNameW(nullptr, name, sid, &sid_size, domain, &domain_size, &use));
  return sid_string(sid);
}

struct Ace {
  BYTE type;
  BYTE flags;
  ACCESS_MASK mask;
  std::string sid;

  friend bool operator==(const Ace&, const Ace&) = default;
  friend std::ostream& operator<<(std::ostream& out, const Ace& ace) {
    return out << "{type " << int(ace.type) << ", flags " << int(ace.flags) << ", mask 0x" << std::hex << ace.mask
               << std::dec << ", " << ace.sid << "}";
  }
};

std::vector<Ace> aces_of(PACL dacl) {
  std::vector<Ace> aces;
  if (dacl == nullptr) return aces;
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* raw = nullptr;
    if (!::GetAce(dacl, i, &raw)) break;
    const auto* header = static_cast<const ACE_HEADER*>(raw);
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(raw);  // mask and SID sit alike in deny entries
    aces.push_back({header->AceType, header->AceFlags, allowed->Mask, sid_string(&allowed->SidStart)});
  }
  return aces;
}

struct Security {
  std::string owner;
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  std::vector<Ace> aces;
};

Security read_security(const std::filesystem::path& path) {
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const DWORD status =
      ::GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                              &owner, nullptr, &dacl, nullptr, &descriptor);
  EXPECT_EQ(status, ERROR_SUCCESS) << path;
  if (status != ERROR_SUCCESS) return {};
  Security security;
  security.owner = sid_string(owner);
  DWORD revision = 0;
  ::GetSecurityDescriptorControl(descriptor, &security.control, &revision);
  security.aces = aces_of(dacl);
  ::LocalFree(descriptor);
  return security;
}

std::vector<Ace> root_aces(const std::string& user_sid) {
  const BYTE inherit = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;
  return {{ACCESS_ALLOWED_ACE_TYPE, inherit, FILE_ALL_ACCESS, "S-1-5-18"},
          {ACCESS_ALLOWED_ACE_TYPE, inherit, FILE_ALL_ACCESS, "S-1-5-32-544"},
          {ACCESS_ALLOWED_ACE_TYPE, inherit, FILE_ALL_ACCESS, user_sid}};
}

bool grants_everyone(const Security& security) {
  for (const Ace& ace : security.aces) {
    if (ace.sid == "S-1-1-0" && ace.type == ACCESS_ALLOWED_ACE_TYPE) return true;
  }
  return false;
}

// Wine keeps no DACL: it shows one made from the Unix permission bits (the owner, the
// local system account, and Everyone for the "other" bits), never the Administrators
// entry and never the protected flag, and when a DACL is set by name it adds the parent's
// inheritable entries first. So under Wine the three entries and the flag cannot be read
// back; what it does show is a folder losing Everyone's access once the new DACL lands
// below a parent that grants Everyone nothing.
void expect_root_acl_on_disk(const std::filesystem::path& root, const std::string& user_sid) {
  const Security security = read_security(root);
  if (running_under_wine()) {
    EXPECT_FALSE(grants_everyone(security)) << root;
    return;
  }
  EXPECT_NE(security.control & SE_DACL_PROTECTED, 0) << root;
  EXPECT_EQ(security.aces, root_aces(user_sid)) << root;
}

// Replaces the folder's DACL through its handle, which Wine maps to Unix permissions,
// so that folders below it no longer inherit access for Everyone.
void grant_only_user(const std::filesystem::path& folder, const std::string& user_sid) {
  const std::wstring sddl = to_wide("D:P(A;OICI;FA;;;" + user_sid + ")");
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_TRUE(
      ::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr));
  HANDLE handle = ::CreateFileW(folder.c_str(), READ_CONTROL | WRITE_DAC, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(::SetKernelObjectSecurity(handle, DACL_SECURITY_INFORMATION, descriptor));
  ::CloseHandle(handle);
  ::LocalFree(descriptor);
}

TEST(CurrentUserSidTest, IsTheSidOfThisAccount) {
  const Result<std::string> sid = current_user_sid();
  ASSERT_TRUE(sid) << sid.error().text();
  EXPECT_EQ(*sid, account_sid());
}

TEST(RootAclDescriptorTest, ThreeProtectedInheritableFullAccessEntries) {
  const std::string user = *current_user_sid();
  const Result<LocalSecurityDescriptor> descriptor = root_acl_descriptor(user);
  ASSERT_TRUE(descriptor) << descriptor.error().text();

  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  ASSERT_TRUE(::GetSecurityDescriptorControl(descriptor->get(), &control, &revision));
  EXPECT_NE(control & SE_DACL_PROTECTED, 0);
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  PACL dacl = nullptr;
  ASSERT_TRUE(::GetSecurityDescriptorDacl(descriptor->get(), &present, &dacl, &defaulted));
  ASSERT_TRUE(present);
  ASSERT_NE(dacl, nullptr);  // a null DACL would grant everyone everything
  EXPECT_EQ(aces_of(dacl), root_aces(user));

  // No owner or group in it: applying it must never change who owns the root.
  PSID owner = nullptr;
  ASSERT_TRUE(::GetSecurityDescriptorOwner(descriptor->get(), &owner, &defaulted));
  EXPECT_EQ(owner, nullptr);
}

TEST(SecureInstallRootTest, CreatesAMissingRootWithItsParents) {
  TempFolder temp;
  const std::string user = *current_user_sid();
  const std::filesystem::path root = temp.path() / L"Oyunlar \u00C7" / "Orvane";
  // The owner Windows gives a new folder here: the user, or Administrators for an
  // elevated administrator.
  const std::filesystem::path sibling = temp.path() / "sibling";
  ASSERT_TRUE(::CreateDirectoryW(sibling.c_str(), nullptr));

  const Result<void> secured = secure_install_root(root);
  ASSERT_TRUE(secured) << secured.error().text();
  EXPECT_TRUE(std::filesystem::is_directory(root));
  EXPECT_EQ(read_security(root).owner, read_security(sibling).owner);
  // The folder is born with the root DACL. Under Wine, which turns a DACL given at
  // creation into Unix permissions, that shows as a root without Everyone's access
  // beside a plainly created sibling that has it; Windows shows the entries themselves.
  if (running_under_wine()) {
    EXPECT_FALSE(grants_everyone(read_security(root)));
    EXPECT_TRUE(grants_everyone(read_security(sibling)));
  } else {
    expect_root_acl_on_disk(root, user);
  }

  // A secured root passes again.
  const Result<void> again = secure_install_root(root);
  EXPECT_TRUE(again) << again.error().text();
}

TEST(SecureInstallRootTest, ExistingUserFolderGetsTheRootDacl) {
  TempFolder temp;
  const std::string user = *current_user_sid();
  grant_only_user(temp.path(), user);
  const std::filesystem::path root = temp.path() / "existing";
  ASSERT_TRUE(::CreateDirectoryW(root.c_str(), nullptr));
  write_file(root / "client.dat", "client data");
  const Security before = read_security(root);
  ASSERT_EQ(before.owner, read_security(temp.path()).owner);
  if (running_under_wine()) {
    ASSERT_TRUE(grants_everyone(before)) << "a new folder under Wine grants Everyone read access";
  } else {
    ASSERT_EQ(before.control & SE_DACL_PROTECTED, 0) << "a new folder inherits its DACL";
  }

  const Result<void> secured = secure_install_root(root);
  ASSERT_TRUE(secured) << secured.error().text();
  expect_root_acl_on_disk(root, user);
  EXPECT_EQ(read_security(root).owner, before.owner);
  EXPECT_EQ(read_file(root / "client.dat"), "client data");
}

// Another owner, and a protected DACL that is accepted as it is, cannot be set up under
// Wine: it keeps neither an owner other than the process's user nor the protected flag.
// The decision for both is covered by the decision table of the portable tests.

TEST(SecureInstallRootTest, FileAsRootIsUntrustedAndLeftAlone) {
  TempFolder temp;
  const std::filesystem::path root = temp.path() / "OrvaneKell";
  const std::string content = "not a folder\r\n";
  write_file(root, content);

  const Result<void> secured = secure_install_root(root);
  ASSERT_FALSE(secured);
  EXPECT_EQ(secured.error(), SetupError(SetupErrorKind::root_untrusted));
  EXPECT_TRUE(std::filesystem::is_regular_file(root));
  EXPECT_EQ(std::filesystem::file_size(root), content.size());
  EXPECT_EQ(read_file(root), content);
}

TEST(SecureInstallRootTest, RootThatCannotBeCreatedIsUnavailable) {
  TempFolder temp;
  const std::filesystem::path blocker = temp.path() / "blocker";
  write_file(blocker, "x");

  const Result<void> secured = secure_install_root(blocker / "games" / "OrvaneKell");
  ASSERT_FALSE(secured);
  EXPECT_EQ(secured.error(), SetupError(SetupErrorKind::root_unavailable));
  EXPECT_TRUE(std::filesystem::is_regular_file(blocker));
  EXPECT_EQ(read_file(blocker), "x");
}

}  // namespace
}  // namespace setup
