/*
 * Exercises saving, creating and deleting shell shortcuts with the real COM objects and the
 * current user's registry. Saved links are loaded back through the shell and compared with the
 * properties they were made from, while the application identity is observed at a recording
 * property store. Tests that create or delete both shortcuts first redirect the Desktop and
 * Programs folders into a temporary folder. Each redirection saves the registry values before
 * changing them and puts them back when it goes out of scope, so it must stay alive for the whole
 * test.
 */
#include "shell/shortcuts_win.h"

#include <windows.h>

#include <objbase.h>
#include <oleauto.h>
#include <propvarutil.h>
#include <shlobj.h>
#include <wrl/client.h>

#include <gtest/gtest.h>

#include "common/utf.h"
#include "common/win_text_win.h"
#include "support/temp_folder.h"

namespace setup {
namespace {

using Microsoft::WRL::ComPtr;

// Shell links need an apartment-threaded COM apartment on the calling thread, as the
// setup's worker has.
class ShortcutTest : public ::testing::Test {
 protected:
  // SUCCEEDED also accepts S_FALSE, which CoInitializeEx gives when the thread is already in such
  // an apartment. That result too needs its matching CoUninitialize.
  void SetUp() override { ASSERT_TRUE(SUCCEEDED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))); }
  void TearDown() override { ::CoUninitialize(); }
};

// The part of a shortcut that can be read back from its file. Equality compares field by field,
// and googletest finds PrintTo to show both sides when a comparison fails.
struct LinkContent {
  std::string target;
  std::string working_folder;
  std::string description;
  std::string icon_path;
  // Starts at -1 so that an icon location that could not be read does not pass for the expected
  // index 0.
  int icon_index = -1;

  friend bool operator==(const LinkContent&, const LinkContent&) = default;
  friend void PrintTo(const LinkContent& content, std::ostream* out) {
    *out << "{target " << content.target << ", folder " << content.working_folder << ", description "
         << content.description << ", icon " << content.icon_path << "," << content.icon_index << "}";
  }
};

// What a saved shortcut file holds, read back through the shell's own link object.
LinkContent read_link(const std::filesystem::path& file) {
  ComPtr<IShellLinkW> link;
  ComPtr<IPersistFile> persist;
  LinkContent content;
  // The link object and its file interface are two views of one COM object: loading through
  // IPersistFile fills what the IShellLinkW getters return afterwards. When a step fails, the test
  // is marked as failed and the default content is returned, so the caller's comparison still
  // runs.
  if (FAILED(::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&link))) ||
      FAILED(link.As(&persist)) || FAILED(persist->Load(file.c_str(), STGM_READ))) {
    ADD_FAILURE() << "cannot load " << path_text(file);
    return content;
  }
  wchar_t text[MAX_PATH] = {};
  // SLGP_RAWPATH asks for the path as stored, without expanding environment variables. The buffer
  // is shared by the four reads, so each result is copied only after its own getter succeeded;
  // otherwise a failed read would repeat the previous field's text.
  if (SUCCEEDED(link->GetPath(text, MAX_PATH, nullptr, SLGP_RAWPATH))) content.target = from_wide(text);
  if (SUCCEEDED(link->GetWorkingDirectory(text, MAX_PATH))) content.working_folder = from_wide(text);
  if (SUCCEEDED(link->GetDescription(text, MAX_PATH))) content.description = from_wide(text);
  if (SUCCEEDED(link->GetIconLocation(text, MAX_PATH, &content.icon_index))) content.icon_path = from_wide(text);
  return content;
}

// Leaves out the application identity, which LinkContent has no field for; the recording store
// covers it.
LinkContent expected_content(const ShortcutProperties& properties) {
  return {properties.target, properties.working_folder, properties.description, properties.icon_path,
          properties.icon_index};
}

// An installed client for the shortcuts to point at.
InstallLayout installed_layout(const std::filesystem::path& root) {
  const InstallLayout layout = layout_for_root(root);
  std::filesystem::create_directories(layout.app_dir);
  // The content is a placeholder, as these tests never start the client. They only need a file at
  // the target path.
  test::write_file(layout.app_exe, "client");
  return layout;
}

// The two roots differ, and with them target, working folder and icon path, so a field left over
// from the first save would show in the second comparison. The first root has a character outside
// ASCII to cover wide text on the way in and out.
TEST_F(ShortcutTest, SavedShortcutReadsBackAndIsReplacedInPlace) {
  test::TempFolder temp;
  const std::filesystem::path file = temp.path() / "Orvane Kell.lnk";
  const ShortcutProperties first =
      client_shortcut_properties(installed_layout(temp.path() / path_from_text("Root \xC3\x87")));
  ASSERT_TRUE(save_shortcut(file, first));
  EXPECT_EQ(read_link(file), expected_content(first));

  // A re-install into another root rewrites the same file.
  const ShortcutProperties second = client_shortcut_properties(installed_layout(temp.path() / "Other"));
  ASSERT_TRUE(save_shortcut(file, second));
  EXPECT_EQ(read_link(file), expected_content(second));
}

// The parent folder "missing" is never created. The save has to report this as a shortcut error
// with a detail text, not create the folder itself.
TEST_F(ShortcutTest, SaveIntoAMissingFolderIsAShortcutError) {
  test::TempFolder temp;
  const ShortcutProperties properties = client_shortcut_properties(installed_layout(temp.path()));
  const Result<void> saved = save_shortcut(temp.path() / "missing" / "Orvane Kell.lnk", properties);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().kind(), SetupErrorKind::shortcut);
  EXPECT_FALSE(saved.error().detail().empty());
}

// Records what reaches a property store. Wine's shell link keeps no application identity
// (its property store accepts the value and saves nothing), so the identity is checked at
// the store the real writer hands it to rather than in the saved file.
class RecordingPropertyStore : public IPropertyStore {
 public:
  // The given result is what SetValue answers, so one class serves both the accepting and the
  // refusing store.
  explicit RecordingPropertyStore(HRESULT set_value_result) : set_value_result_(set_value_result) {}

  // Follows the COM rules: a returned interface carries a reference of its own, and an unknown one
  // sets the output to null.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (iid == IID_IUnknown || iid == IID_IPropertyStore) {
      *object = static_cast<IPropertyStore*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  // Only counts and never deletes, because the store lives on the test's stack.
  ULONG STDMETHODCALLTYPE Release() override { return --references_; }
  // The three readers refuse, so a writer that depended on reading the store first would fail
  // here.
  HRESULT STDMETHODCALLTYPE GetCount(DWORD*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetAt(DWORD, PROPERTYKEY*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetValue(REFPROPERTYKEY, PROPVARIANT*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetValue(REFPROPERTYKEY key, REFPROPVARIANT value) override {
    // SetValue and Commit append to the same string, which records their order as well as their
    // number: "set;commit;" means one of each, value first.
    calls += "set;";
    key_ = key;
    type = value.vt;
    // The value belongs to the caller and may be freed after the call, so the text is copied now.
    // A BSTR carries its own length, and a null one leaves the text empty.
    if (value.vt == VT_BSTR && value.bstrVal)
      text = from_wide(std::wstring(value.bstrVal, ::SysStringLen(value.bstrVal)));
    return set_value_result_;
  }
  HRESULT STDMETHODCALLTYPE Commit() override {
    calls += "commit;";
    return S_OK;
  }

  bool key_is_app_user_model_id() const {
    // System.AppUserModel.ID: {9F4C2855-9F79-4B39-A8D0-E1D42DE1D5F3}, 5.
    const GUID format = {0x9F4C2855, 0x9F79, 0x4B39, {0xA8, 0xD0, 0xE1, 0xD4, 0x2D, 0xE1, 0xD5, 0xF3}};
    return key_.fmtid == format && key_.pid == 5;
  }

  std::string calls;
  VARTYPE type = VT_EMPTY;
  std::string text;

 private:
  HRESULT set_value_result_;
  // Starts at one for the test's own hold on the object, as with a newly created COM object.
  ULONG references_ = 1;
  PROPERTYKEY key_{};
};

TEST_F(ShortcutTest, AppUserModelIdIsStoredAsBstrAndCommitted) {
  RecordingPropertyStore store(S_OK);
  EXPECT_EQ(write_app_user_model_id(store, L"com.orvanekell.client"), S_OK);
  EXPECT_TRUE(store.key_is_app_user_model_id());
  EXPECT_EQ(store.type, VT_BSTR);
  EXPECT_EQ(store.text, "com.orvanekell.client");
  EXPECT_EQ(store.calls, "set;commit;");
}

// The store's error must come back unchanged, and Commit must not follow a refused value, so only
// "set;" is recorded.
TEST_F(ShortcutTest, RefusedAppUserModelIdIsNotCommitted) {
  RecordingPropertyStore store(E_ACCESSDENIED);
  EXPECT_EQ(write_app_user_model_id(store, L"com.orvanekell.client"), E_ACCESSDENIED);
  EXPECT_EQ(store.calls, "set;");
}

// One registry value of the current user, put back as it was (or removed, when it did not
// exist) at the end of the test.
class RegistryValueBackup {
 public:
  RegistryValueBackup(const wchar_t* key_path, const wchar_t* value_name) : value_name_(value_name) {
    // Creates the key when it is absent, so a value can be set there in either case. On failure
    // the handle is nulled, which makes set() return false and the destructor do nothing.
    if (::RegCreateKeyExW(HKEY_CURRENT_USER, key_path, 0, nullptr, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr, &key_,
                          nullptr) != ERROR_SUCCESS) {
      key_ = nullptr;
      return;
    }
    wchar_t data[MAX_PATH * 2];
    DWORD bytes = sizeof data;
    // The type is kept with the data, so a REG_EXPAND_SZ value is not put back as a plain string.
    existed_ =
        ::RegQueryValueExW(key_, value_name, nullptr, &type_, reinterpret_cast<BYTE*>(data), &bytes) == ERROR_SUCCESS;
    // The size comes back in bytes and includes a stored terminator. For example, four characters
    // and their terminator take 10 bytes and become 5 wide characters, which set() writes back as
    // the same 10 bytes.
    if (existed_) data_.assign(data, bytes / sizeof(wchar_t));
  }
  ~RegistryValueBackup() {
    if (!key_) return;
    if (existed_) {
      set(type_, data_);
    } else {
      ::RegDeleteValueW(key_, value_name_);
    }
    ::RegCloseKey(key_);
  }

  // Writes exactly the characters given and adds no terminator, so a caller with new text has to
  // include one in the string.
  bool set(DWORD type, const std::wstring& data) {
    return key_ && ::RegSetValueExW(key_, value_name_, 0, type, reinterpret_cast<const BYTE*>(data.data()),
                                    static_cast<DWORD>(data.size() * sizeof(wchar_t))) == ERROR_SUCCESS;
  }

 private:
  // Only the pointer is kept and the destructor uses it again, so the name must outlive this
  // object. The tests pass string literals.
  const wchar_t* value_name_;
  HKEY key_ = nullptr;
  bool existed_ = false;
  DWORD type_ = REG_NONE;
  std::wstring data_;
};

// Points a known folder of this user somewhere else for one test and back afterwards.
// Wine links the desktop to the home folder of the user running the tests, where no test
// may write, and has no SHSetKnownFolderPath; its known-folder lookup reads the user's
// shell-folder values in the registry and caches what it found beside them, so both are
// put back.
class RedirectedShellFolder {
 public:
  // Both backups are taken before the body changes anything. Only the configured value is
  // overwritten; the cached one is saved because a lookup during the test may change it.
  RedirectedShellFolder(const wchar_t* value_name, const std::filesystem::path& folder)
      : cached_((std::wstring(kExplorer) + L"\\Shell Folders").c_str(), value_name),
        configured_((std::wstring(kExplorer) + L"\\User Shell Folders").c_str(), value_name) {
    // The added null character becomes part of the string's size, so the registry value is stored
    // with its terminator.
    redirected_ = configured_.set(REG_EXPAND_SZ, folder.wstring() + L'\0');
  }
  bool redirected() const { return redirected_; }

 private:
  static constexpr const wchar_t* kExplorer = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer";
  RegistryValueBackup cached_;
  RegistryValueBackup configured_;
  bool redirected_ = false;
};

class CreateShortcutsTest : public ShortcutTest {
 protected:
  void SetUp() override {
    // Goes first because overriding SetUp would otherwise skip the COM start that the shell links
    // depend on.
    ShortcutTest::SetUp();
    std::filesystem::create_directories(desktop_);
    std::filesystem::create_directories(programs_);
  }

  // Must be declared before the two paths below, which are built from it during construction.
  test::TempFolder temp_;
  const std::filesystem::path desktop_ = temp_.path() / "Desktop";
  const std::filesystem::path programs_ = temp_.path() / "Start Menu" / "Programs";
};

TEST_F(CreateShortcutsTest, PutsTheSameShortcutOnTheDesktopAndInPrograms) {
  RedirectedShellFolder desktop(L"Desktop", desktop_);
  RedirectedShellFolder programs(L"Programs", programs_);
  ASSERT_TRUE(desktop.redirected() && programs.redirected());
  // A differently named link beside ours, whose content is checked at the end to show that
  // creation leaves its neighbours alone.
  test::write_file(programs_ / "Orvane Client.lnk", "left alone");

  const InstallLayout layout = installed_layout(temp_.path() / "Root");
  ASSERT_TRUE(create_shortcuts(layout));
  const LinkContent expected = expected_content(client_shortcut_properties(layout));
  EXPECT_EQ(read_link(desktop_ / "Orvane Kell.lnk"), expected);
  EXPECT_EQ(read_link(programs_ / "Orvane Kell.lnk"), expected);
  EXPECT_EQ(test::read_file(programs_ / "Orvane Client.lnk"), "left alone");
}

TEST_F(CreateShortcutsTest, FailingSecondShortcutKeepsTheFirst) {
  RedirectedShellFolder desktop(L"Desktop", desktop_);
  RedirectedShellFolder programs(L"Programs", programs_);
  ASSERT_TRUE(desktop.redirected() && programs.redirected());
  // A folder in the way of the second file makes its save fail.
  std::filesystem::create_directories(programs_ / "Orvane Kell.lnk");

  const InstallLayout layout = installed_layout(temp_.path() / "Root");
  const Result<void> created = create_shortcuts(layout);
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error().kind(), SetupErrorKind::shortcut);
  EXPECT_FALSE(created.error().detail().empty());
  // The desktop shortcut is written first and is not rolled back when the programs one fails.
  EXPECT_EQ(read_link(desktop_ / "Orvane Kell.lnk"), expected_content(client_shortcut_properties(layout)));
}

// The programs folder points at a path that was never created, so finding the folder fails, which
// is a file_system error and not a shortcut one. The absent desktop link shows that both folders
// are determined before the first save.
TEST_F(CreateShortcutsTest, MissingFolderFailsBeforeAnythingIsCreated) {
  RedirectedShellFolder desktop(L"Desktop", desktop_);
  RedirectedShellFolder programs(L"Programs", temp_.path() / "gone");
  ASSERT_TRUE(desktop.redirected() && programs.redirected());

  const Result<void> created = create_shortcuts(installed_layout(temp_.path() / "Root"));
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error().kind(), SetupErrorKind::file_system);
  EXPECT_FALSE(std::filesystem::exists(desktop_ / "Orvane Kell.lnk"));
}

using DeleteShortcutsTest = CreateShortcutsTest;

TEST_F(DeleteShortcutsTest, DeletesOurTwoShortcutsAndNothingElse) {
  RedirectedShellFolder desktop(L"Desktop", desktop_);
  RedirectedShellFolder programs(L"Programs", programs_);
  ASSERT_TRUE(desktop.redirected() && programs.redirected());
  ASSERT_TRUE(create_shortcuts(installed_layout(temp_.path() / "Root")));
  test::write_file(desktop_ / "Orvane Client.lnk", "another program's");
  // A folder named like the product but without ".lnk" must survive, since only the two link files
  // are to be deleted.
  std::filesystem::create_directories(programs_ / "Orvane Kell");
  // Read-only does not keep a shortcut.
  ::SetFileAttributesW((programs_ / "Orvane Kell.lnk").c_str(), FILE_ATTRIBUTE_READONLY);

  ASSERT_TRUE(delete_shortcuts());
  EXPECT_FALSE(std::filesystem::exists(desktop_ / "Orvane Kell.lnk"));
  EXPECT_FALSE(std::filesystem::exists(programs_ / "Orvane Kell.lnk"));
  EXPECT_TRUE(std::filesystem::exists(desktop_ / "Orvane Client.lnk"));
  EXPECT_TRUE(std::filesystem::is_directory(programs_ / "Orvane Kell"));

  // Nothing left to delete is no failure either.
  EXPECT_TRUE(delete_shortcuts());
}

TEST_F(DeleteShortcutsTest, AFolderThatCannotBeDeterminedFailsBeforeAnythingIsDeleted) {
  RedirectedShellFolder desktop(L"Desktop", desktop_);
  RedirectedShellFolder programs(L"Programs", temp_.path() / "gone");
  ASSERT_TRUE(desktop.redirected() && programs.redirected());
  // Plain text is enough, as the test only asks whether the file survives. A desktop link deleted
  // before the programs folder was looked up would be missing at the end.
  test::write_file(desktop_ / "Orvane Kell.lnk", "shortcut");

  const Result<void> deleted = delete_shortcuts();
  ASSERT_FALSE(deleted);
  EXPECT_EQ(deleted.error().kind(), SetupErrorKind::file_system);
  EXPECT_TRUE(std::filesystem::exists(desktop_ / "Orvane Kell.lnk"));
}

}  // namespace
}  // namespace setup
