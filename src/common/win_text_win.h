#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>

namespace setup {

// NUL-terminated UTF-16 for a Windows call; invalid UTF-8 becomes U+FFFD.
std::wstring to_wide(std::string_view text);
// UTF-8 from UTF-16 returned by Windows; unpaired surrogates become U+FFFD.
std::string from_wide(std::wstring_view text);

// The message text for an error code, without the trailing line break and full stop:
// from `module`'s message table (for example winhttp.dll) and then the system's, in
// English where the system has it and otherwise in its own language; nothing when neither
// knows the code.
std::optional<std::string> system_message(DWORD code, HMODULE module = nullptr);

// The system's message text for a Win32 error code; "error {code}" when it has none.
std::string system_error_text(DWORD code);

}  // namespace setup
