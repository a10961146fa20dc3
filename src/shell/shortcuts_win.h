#pragma once

#include <windows.h>

#include <propsys.h>

#include <array>
#include <filesystem>
#include <string_view>

#include "common/file_store.h"
#include "common/install_layout.h"
#include "common/setup_error.h"
#include "shell/shortcuts.h"

namespace setup {

// The desktop and Start-menu Programs shortcut files of the current user. A failing folder
// lookup is file_system; the desktop is looked up first.
Result<std::array<std::filesystem::path, 2>> shortcut_paths();

// Stores `app_id` as System.AppUserModel.ID (a VT_BSTR) in a shell link's property store
// and commits it.
HRESULT write_app_user_model_id(IPropertyStore& store, std::wstring_view app_id);

// Writes one shortcut file, replacing a file of the same name. Every failing COM call is
// shortcut with the system's text for its HRESULT. The calling thread must have
// initialised COM.
Result<void> save_shortcut(const std::filesystem::path& file, const ShortcutProperties& properties);

// Both shortcuts to the installed client, in order; the first failure ends it and a
// shortcut already saved stays.
Result<void> create_shortcuts(const InstallLayout& layout);

// Deletes both shortcut files. Only a folder lookup fails (file_system, nothing deleted);
// a file that is missing or cannot be deleted is passed over.
Result<void> delete_shortcuts(FileStore& files);
Result<void> delete_shortcuts();

}  // namespace setup
