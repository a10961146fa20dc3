#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// UTF-8 is the text of the program; UTF-16 appears only at the Windows boundary.
namespace setup {

// Strict conversions fail on unpaired surrogates (UTF-16) or malformed sequences (UTF-8).
std::optional<std::string> utf16_to_utf8(std::u16string_view text);
std::optional<std::u16string> utf8_to_utf16(std::string_view text);

// Lossy conversions put one U+FFFD where the strict ones fail. From UTF-16: each unpaired
// surrogate. From UTF-8, one for each malformed sequence, which is: a byte that cannot
// start a sequence, alone; a sequence cut short, up to the byte that breaks it (that byte
// then starts the next one); a complete sequence that is overlong, encodes a surrogate or
// lies beyond U+10FFFF, whole.
std::string utf16_to_utf8_lossy(std::u16string_view text);
std::u16string utf8_to_utf16_lossy(std::string_view text);

// Decodes one code point of UTF-8 at `pos` and advances past it; a malformed sequence is
// one U+FFFD and is consumed as the lossy conversion consumes it.
char32_t next_code_point(std::string_view text, std::size_t& pos);
void append_utf8(std::string& out, char32_t code_point);

// The code points Unicode gives the White_Space property.
bool is_unicode_white_space(char32_t code_point);
// The text without Unicode white space at either end.
std::string_view trim_white_space(std::string_view text);

// The text form of a path as it goes into logs, registry values and command lines:
// invalid UTF-16 becomes U+FFFD.
std::string path_text(const std::filesystem::path& path);
// A path from UTF-8 text.
std::filesystem::path path_from_text(std::string_view text);

}  // namespace setup
