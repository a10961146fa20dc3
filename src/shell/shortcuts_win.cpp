/*
 * Creates and deletes the client's shortcut files through the shell's COM link object. Saving
 * fills a link in memory, adds the application identity to the same object's property store and
 * writes the file last, each step running only if the one before succeeded. Creation and deletion
 * get their file paths from the same lookup, so they work on the same two files.
 */
#include "shell/shortcuts_win.h"

#include <objbase.h>
#include <objidl.h>
#include <oleauto.h>
#include <shlobj.h>
#include <wrl/client.h>

#include "common/file_store_win.h"
#include "common/win_text_win.h"
#include "install/install_root_win.h"

namespace setup {
namespace {

using Microsoft::WRL::ComPtr;

// System.AppUserModel.ID, spelled out so the link needs no property-key library.
constexpr PROPERTYKEY kAppUserModelIdKey = {
    {0x9F4C2855, 0x9F79, 0x4B39, {0xA8, 0xD0, 0xE1, 0xD4, 0x2D, 0xE1, 0xD5, 0xF3}}, 5};

std::unexpected<SetupError> shortcut_error(HRESULT result) {
  return fail(SetupErrorKind::shortcut, system_error_text(static_cast<DWORD>(result)));
}

// Sets the fields in memory only; nothing reaches the disk until save_link. After a failure the
// remaining setters are skipped, so the returned HRESULT is that of the first call that failed.
HRESULT describe_link(IShellLinkW& link, const ShortcutProperties& properties) {
  const std::wstring target = to_wide(properties.target);
  HRESULT result = link.SetPath(target.c_str());
  if (SUCCEEDED(result)) result = link.SetWorkingDirectory(to_wide(properties.working_folder).c_str());
  if (SUCCEEDED(result)) result = link.SetDescription(to_wide(properties.description).c_str());
  if (SUCCEEDED(result)) result = link.SetIconLocation(to_wide(properties.icon_path).c_str(), properties.icon_index);
  return result;
}

// The store is another interface of the same link object, so the identity has to be committed
// before save_link for the saved file to carry it.
HRESULT store_app_user_model_id(IShellLinkW& link, std::wstring_view app_id) {
  ComPtr<IPropertyStore> store;
  HRESULT result = link.QueryInterface(IID_PPV_ARGS(&store));
  // A success code with a null pointer is turned into a failure, so the dereference below cannot
  // meet null.
  if (SUCCEEDED(result) && !store) result = E_POINTER;
  if (FAILED(result)) return result;
  return write_app_user_model_id(*store.Get(), app_id);
}

HRESULT save_link(IShellLinkW& link, const std::filesystem::path& file) {
  ComPtr<IPersistFile> persist;
  HRESULT result = link.QueryInterface(IID_PPV_ARGS(&persist));
  if (SUCCEEDED(result) && !persist) result = E_POINTER;
  if (FAILED(result)) return result;
  return persist->Save(file.c_str(), TRUE);
}

}  // namespace

Result<std::array<std::filesystem::path, 2>> shortcut_paths() {
  auto desktop = TRY(known_folder_path(FOLDERID_Desktop));
  auto programs = TRY(known_folder_path(FOLDERID_Programs));
  return shortcut_file_paths(desktop, programs);
}

HRESULT write_app_user_model_id(IPropertyStore& store, std::wstring_view app_id) {
  PROPVARIANT value;
  ::PropVariantInit(&value);
  value.vt = VT_BSTR;
  // The length is passed explicitly because a string_view need not end in a null character. The
  // variant owns this string until PropVariantClear frees it.
  value.bstrVal = ::SysAllocStringLen(app_id.data(), static_cast<UINT>(app_id.size()));
  if (!value.bstrVal) return E_OUTOFMEMORY;
  HRESULT result = store.SetValue(kAppUserModelIdKey, value);
  ::PropVariantClear(&value);
  // The variant is already cleared here whether or not SetValue succeeded; a failed SetValue keeps
  // its own HRESULT and skips the commit.
  if (SUCCEEDED(result)) result = store.Commit();
  return result;
}

Result<void> save_shortcut(const std::filesystem::path& file, const ShortcutProperties& properties) {
  ComPtr<IShellLinkW> link;
  HRESULT result = ::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&link));
  if (SUCCEEDED(result) && !link) result = E_POINTER;
  if (SUCCEEDED(result)) result = describe_link(*link.Get(), properties);
  if (SUCCEEDED(result)) result = store_app_user_model_id(*link.Get(), to_wide(properties.app_user_model_id));
  if (SUCCEEDED(result)) result = save_link(*link.Get(), file);
  if (FAILED(result)) return shortcut_error(result);
  return {};
}

Result<void> create_shortcuts(const InstallLayout& layout) {
  // Both folders are resolved before the first save, so a failed lookup leaves no shortcut behind.
  auto files = TRY(shortcut_paths());
  const ShortcutProperties properties = client_shortcut_properties(layout);
  for (const std::filesystem::path& file : files) {
    // A fresh link object for each file, so nothing of the first save carries over.
    if (auto saved = save_shortcut(file, properties); !saved) return saved;
  }
  return {};
}

Result<void> delete_shortcuts(FileStore& files) {
  auto shortcuts = TRY(shortcut_paths());
  // A shortcut the user already deleted, or one another program holds, is no reason to keep
  // the rest of the installation.
  for (const std::filesystem::path& file : shortcuts) (void)files.remove_file(file);
  return {};
}

Result<void> delete_shortcuts() {
  WinFileStore files;
  return delete_shortcuts(files);
}

}  // namespace setup
