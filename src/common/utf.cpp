/*
 * Converts between UTF-8 and UTF-16 and builds trimming and path conversion on the same decoders.
 * A decoder reads one code point at a position, moves the position forward even when it fails, and
 * reports bad input as nullopt. The callers decide what that means: the strict conversions give
 * up, while the lossy ones and next_code_point() put U+FFFD in its place. Since each step consumes
 * at least one unit, the loops over a text always end.
 */
#include "common/utf.h"

namespace setup {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool is_high_surrogate(char32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low_surrogate(char32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// Decodes one UTF-8 sequence; nullopt (consuming one byte) when it is malformed,
// overlong, a surrogate or beyond U+10FFFF.
std::optional<char32_t> decode_utf8(std::string_view text, std::size_t& pos) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(pos);
  if (lead < 0x80) {
    ++pos;
    return lead;
  }
  std::size_t length;
  char32_t value;
  // The smallest value that needs this length. A lower result is an overlong form, such as C0 80
  // for zero, and is refused below.
  char32_t minimum;
  if ((lead & 0xE0) == 0xC0) {
    length = 2, value = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, value = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, value = lead & 0x07, minimum = 0x10000;
  } else {
    // A continuation byte without a lead, or a lead of F8 and above, is skipped alone.
    ++pos;
    return std::nullopt;
  }
  for (std::size_t i = 1; i < length; ++i) {
    if (pos + i >= text.size() || (byte(pos + i) & 0xC0) != 0x80) {
      // Skips the lead and the continuation bytes that matched, but not the byte that broke the
      // sequence, which may start a character of its own. E2 82 41 gives one failure for two bytes
      // and then 'A'.
      pos += i;
      return std::nullopt;
    }
    value = (value << 6) | (byte(pos + i) & 0x3F);
  }
  // Moved before the value is judged, so a complete but forbidden sequence is consumed whole and
  // gives a single failure.
  pos += length;
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
    return std::nullopt;
  }
  return value;
}

// Decodes one UTF-16 code point; nullopt (consuming one unit) for an unpaired surrogate.
std::optional<char32_t> decode_utf16(std::u16string_view text, std::size_t& pos) {
  const char32_t unit = text[pos++];
  if (is_high_surrogate(unit)) {
    if (pos < text.size() && is_low_surrogate(text[pos])) {
      const char32_t low = text[pos++];
      // Each surrogate carries ten bits of the value above 0x10000: D83D DE00 gives 0x10000 +
      // 0xF400 + 0x200 = 0x1F600.
      return 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
    }
    // The unit after a lone high surrogate is not consumed, so it is decoded on its own next.
    return std::nullopt;
  }
  if (is_low_surrogate(unit)) return std::nullopt;
  return unit;
}

void append_utf16(std::u16string& out, char32_t code_point) {
  if (code_point < 0x10000) {
    out.push_back(static_cast<char16_t>(code_point));
  } else {
    // The reverse of the decoder's sum: 0x1F600 leaves 0xF600, which splits into 0x3D and 0x200,
    // giving D83D DE00.
    code_point -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (code_point >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (code_point & 0x3FF)));
  }
}

}  // namespace

// Picks the shortest form and does not validate cp, so surrogates and values beyond U+10FFFF must
// be kept out by the caller. U+20AC takes the three-byte branch and becomes E2 82 AC.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

char32_t next_code_point(std::string_view text, std::size_t& pos) {
  return decode_utf8(text, pos).value_or(kReplacement);
}

namespace {

// Decodes every code point of `text` and re-encodes it into `Out`. Strict: nothing for the
// first invalid unit; lossy: U+FFFD in its place.
template <typename Out, typename In, typename Decode, typename Append>
std::optional<Out> transcode(In text, bool lossy, Decode decode, Append append) {
  Out out;
  // Only a first guess, since the output can need more units than the input: one UTF-16 unit may
  // take three UTF-8 bytes.
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const std::optional<char32_t> cp = decode(text, pos);
    if (!cp && !lossy) return std::nullopt;
    append(out, cp.value_or(kReplacement));
  }
  return out;
}

std::optional<std::string> to_utf8(std::u16string_view text, bool lossy) {
  return transcode<std::string>(text, lossy, decode_utf16, append_utf8);
}

std::optional<std::u16string> to_utf16(std::string_view text, bool lossy) {
  return transcode<std::u16string>(text, lossy, decode_utf8, append_utf16);
}

}  // namespace

std::optional<std::string> utf16_to_utf8(std::u16string_view text) { return to_utf8(text, false); }

// With lossy set, transcode() has no path that returns nullopt, so the result can be dereferenced
// without a test.
std::string utf16_to_utf8_lossy(std::u16string_view text) { return *to_utf8(text, true); }

std::optional<std::u16string> utf8_to_utf16(std::string_view text) { return to_utf16(text, false); }

std::u16string utf8_to_utf16_lossy(std::string_view text) { return *to_utf16(text, true); }

bool is_unicode_white_space(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000;
}

std::string_view trim_white_space(std::string_view text) {
  // Start values that cross over: if no other character is found, begin stays at or above end and
  // the result is empty.
  std::size_t begin = text.size();
  std::size_t end = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t start = pos;
    // The scan runs forward over the whole text, moving end past each character that is not white
    // space. For "  a b " begin stops at 2 and end at 5, which keeps the inner space. Malformed
    // bytes decode to U+FFFD and so count as content.
    if (!is_unicode_white_space(next_code_point(text, pos))) {
      begin = std::min(begin, start);
      end = pos;
    }
  }
  // The view points into the caller's text and must not outlive it.
  return begin < end ? text.substr(begin, end - begin) : std::string_view();
}

std::string path_text(const std::filesystem::path& path) {
#ifdef _WIN32
  const std::wstring& native = path.native();
  // On Windows wchar_t is 16 bits wide, so the path's units are read in place as UTF-16. An
  // unpaired surrogate in a name becomes U+FFFD, so such a path cannot be rebuilt from its text.
  return utf16_to_utf8_lossy(std::u16string_view(reinterpret_cast<const char16_t*>(native.data()), native.size()));
#else
  std::string text;
  const std::string& native = path.native();
  // Re-encoding replaces malformed bytes, so the text is valid UTF-8 even where the file name is
  // not.
  for (std::size_t pos = 0; pos < native.size();) append_utf8(text, next_code_point(native, pos));
  return text;
#endif
}

std::filesystem::path path_from_text(std::string_view text) {
#ifdef _WIN32
  const std::u16string wide = utf8_to_utf16_lossy(text);
  return std::filesystem::path(std::wstring(wide.begin(), wide.end()));
#else
  // The bytes are taken over unchanged here, without the replacement of malformed UTF-8 that the
  // Windows branch makes.
  return std::filesystem::path(std::string(text));
#endif
}

}  // namespace setup
