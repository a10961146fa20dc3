#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace setup {

// NUL-terminated UTF-16 for a Windows call; invalid UTF-8 becomes U+FFFD.
std::wstring to_wide(std::string_view text);
// UTF-8 from UTF-16 returned by Windows; unpaired surrogates become U+FFFD.
std::string from_wide(std::wstring_view text);

// The system's message text for a Win32 error code, without the trailing line break;
// "error {code}" when the system has none.
std::string system_error_text(DWORD code);

}  // namespace setup
