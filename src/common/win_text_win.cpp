/*
 * Converts text between UTF-8 and the wide strings of Windows calls, and looks up error codes as
 * readable messages that pass through the same conversion.
 */
#include "common/win_text_win.h"

#include "common/scoped_resource_win.h"
#include "common/utf.h"

namespace setup {

std::wstring to_wide(std::string_view text) {
  const std::u16string wide = utf8_to_utf16_lossy(text);
  return std::wstring(wide.begin(), wide.end());
}

std::string from_wide(std::wstring_view text) {
  return utf16_to_utf8_lossy(std::u16string_view(reinterpret_cast<const char16_t*>(text.data()), text.size()));
}

namespace {

std::string formatted_message(DWORD code, HMODULE module, DWORD language) {
  const DWORD source =
      module != nullptr ? FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_FROM_SYSTEM : FORMAT_MESSAGE_FROM_SYSTEM;
  wchar_t* buffer = nullptr;
  // With ALLOCATE_BUFFER the call stores a pointer to memory it allocated itself, hence the cast
  // of the pointer's address. IGNORE_INSERTS leaves placeholders such as %1 in place, as no
  // arguments are passed.
  const DWORD length = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS | source, module,
                                        code, language, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  const LocalMemory<wchar_t> owned(buffer);
  std::string text;
  if (length != 0 && buffer != nullptr) text = from_wide(std::wstring_view(buffer, length));
  // "Access is denied.\r\n" becomes "Access is denied". A text of nothing but these characters
  // ends up empty, which system_message treats as not found.
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.')) {
    text.pop_back();
  }
  return text;
}

}  // namespace

std::optional<std::string> system_message(DWORD code, HMODULE module) {
  std::string text = formatted_message(code, module, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US));
  if (text.empty()) text = formatted_message(code, module, 0);
  if (text.empty()) return std::nullopt;
  return text;
}

std::string system_error_text(DWORD code) { return system_message(code).value_or("error " + std::to_string(code)); }

}  // namespace setup
