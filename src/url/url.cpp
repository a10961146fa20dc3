/*
 * Turns address text into the parts of a Url, optionally resolved against a base, and writes them
 * back as text. parse_url builds a Parser, which decodes and strips the input and then feeds it
 * one code point at a time to the handler of the current state. Handlers gather text in shared
 * buffers, move it into the scheme, host, path, query and fragment members, and choose the next
 * state; a false answer ends the parse without a Url. A handler may also move the read position
 * back so that the next state sees the same code point again. Host text goes through separate
 * functions that normalize domains and IPv4 and IPv6 addresses, and finish assembles the result
 * that href later prints.
 */
#include "url/url.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <vector>

#include "common/ascii.h"
#include "common/utf.h"

// The parser is the WHATWG basic URL parser without its setter entry points
// (no state override) and with UTF-8 as the only query encoding. Its states,
// their order and their names mirror that algorithm so the two can be read
// side by side.
//
// Internationalized domain names are refused instead of being mapped: a host
// that holds a non-ASCII code point after percent-decoding, or an ASCII label
// that starts with "xn--", fails. Mapping them needs the Unicode IDNA tables,
// and the only hosts this program ever contacts (the release host, loopback
// names and addresses) are plain ASCII, so refusing costs nothing and keeps a
// look-alike host from ever comparing equal to a trusted one.

namespace setup {
namespace {

// Marks the position past the last code point. It lies above U+10FFFF, the largest value
// decode_utf8 can produce, so no input character can be mistaken for the end, not even U+0000.
constexpr char32_t kEof = 0xFFFFFFFF;
constexpr char32_t kReplacement = 0xFFFD;

bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }
bool is_ascii_hex_digit(char32_t c) { return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Expects a digit that is_ascii_hex_digit accepts; other input gives a meaningless number. 'B' is
// lowered to 'b' and gives 1 + 10 = 11.
int hex_value(char32_t c) {
  if (is_ascii_digit(c)) return static_cast<int>(c - '0');
  return static_cast<int>(ascii_lower(c) - 'a') + 10;
}

// Decodes like the Encoding Standard's UTF-8 decoder with replacement, so an
// invalid byte sequence turns into the same U+FFFD characters a browser or
// Node would see for the same bytes. (The program's lossy conversion in
// common/ folds a whole bad sequence into one U+FFFD.)
std::u32string decode_utf8(std::string_view bytes) {
  // needed is the number of continuation bytes the lead byte asks for, seen the number read so
  // far, and lower and upper the range allowed for the next one. E2 82 AC starts with needed = 2
  // and the bits 0x2, grows to 0x82 and ends as U+20AC.
  std::u32string out;
  out.reserve(bytes.size());
  char32_t code_point = 0;
  int needed = 0;
  int seen = 0;
  unsigned lower = 0x80;
  unsigned upper = 0xBF;
  for (size_t i = 0; i < bytes.size();) {
    const unsigned byte = static_cast<unsigned char>(bytes[i]);
    if (needed == 0) {
      ++i;
      if (byte <= 0x7F) {
        out.push_back(byte);
      } else if (byte >= 0xC2 && byte <= 0xDF) {
        // C0 and C1 are not accepted as lead bytes because they could only spell ASCII in two
        // bytes, an overlong form.
        needed = 1;
        code_point = byte & 0x1F;
      } else if (byte >= 0xE0 && byte <= 0xEF) {
        // After E0 a second byte below A0 would be an overlong form, and after ED one above 9F
        // would give a surrogate (U+D800 to U+DFFF). Only the second byte is narrowed; the range
        // widens again once it is read.
        lower = byte == 0xE0 ? 0xA0 : 0x80;
        upper = byte == 0xED ? 0x9F : 0xBF;
        needed = 2;
        code_point = byte & 0x0F;
      } else if (byte >= 0xF0 && byte <= 0xF4) {
        // The same narrowing for four bytes: F0 needs at least 90 to avoid an overlong form, and
        // F4 at most 8F to stay within U+10FFFF.
        lower = byte == 0xF0 ? 0x90 : 0x80;
        upper = byte == 0xF4 ? 0x8F : 0xBF;
        needed = 3;
        code_point = byte & 0x07;
      } else {
        out.push_back(kReplacement);
      }
      continue;
    }
    if (byte < lower || byte > upper) {
      // The offending byte starts the next sequence, so it is not consumed.
      needed = seen = 0;
      // The range must be reset here too, or a limit set by E0, ED, F0 or F4 would carry over to
      // the next sequence. For E2 82 41 this branch writes one U+FFFD, and 41 is then read again
      // as 'A'.
      lower = 0x80;
      upper = 0xBF;
      out.push_back(kReplacement);
      continue;
    }
    ++i;
    lower = 0x80;
    upper = 0xBF;
    code_point = (code_point << 6) | (byte & 0x3F);
    if (++seen == needed) {
      out.push_back(code_point);
      needed = seen = 0;
    }
  }
  // The input ended inside a sequence; the cut-off bytes become a single U+FFFD.
  if (needed != 0) out.push_back(kReplacement);
  return out;
}

std::string to_utf8(std::u32string_view text) {
  std::string out;
  for (char32_t c : text) append_utf8(out, c);
  return out;
}

// The percent-encode sets nest: each one adds characters to the one before.
enum class EncodeSet { c0_control, fragment, query, special_query, path, userinfo };

bool in_encode_set(char32_t c, EncodeSet set) {
  // Controls, DEL and everything beyond ASCII are encoded in each set, so what percent_encode
  // writes is printable ASCII. '%' is in none of the sets: escapes already in the input pass
  // through unchanged and are not encoded twice.
  if (c < 0x20 || c > 0x7E) return true;
  switch (set) {
    case EncodeSet::c0_control:
      return false;
    case EncodeSet::fragment:
      // This set stands apart from the chain of calls below: it holds '`', which the query sets
      // leave alone, and lets '#' through, since a '#' inside a fragment no longer separates
      // anything.
      return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case EncodeSet::query:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    case EncodeSet::special_query:
      return c == '\'' || in_encode_set(c, EncodeSet::query);
    case EncodeSet::path:
      // Builds on the plain query set, so an apostrophe stays as it is in a path although
      // special_query encodes it.
      return c == '?' || c == '`' || c == '{' || c == '}' || in_encode_set(c, EncodeSet::query);
    case EncodeSet::userinfo:
      // The range '[' to '^' covers '[', '\\', ']' and '^'. Encoding ':', '/' and '@' keeps a user
      // name or password from being read as a separator when the address is parsed again.
      return c == '/' || c == ':' || c == ';' || c == '=' || c == '@' || (c >= '[' && c <= '^') || c == '|' ||
             in_encode_set(c, EncodeSet::path);
  }
  return true;
}

void percent_encode(std::string& out, char32_t c, EncodeSet set) {
  if (!in_encode_set(c, set)) {
    // The narrowing loses nothing: a character outside the set lies between 0x20 and 0x7E.
    out.push_back(static_cast<char>(c));
    return;
  }
  static constexpr char kHex[] = "0123456789ABCDEF";
  // A code point is escaped byte by byte in its UTF-8 form, so U+00E9 becomes "%C3%A9".
  std::string bytes;
  append_utf8(bytes, c);
  for (unsigned char byte : bytes) {
    out.push_back('%');
    out.push_back(kHex[byte >> 4]);
    out.push_back(kHex[byte & 0x0F]);
  }
}

std::string percent_decode(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    const auto digit = [&](size_t at) { return static_cast<unsigned char>(text[at]); };
    // A '%' without two hex digits after it is copied as it stands. The length test comes first
    // because digit() indexes the text directly; for "%41" at i = 0 it reads 2 < 3 and passes.
    if (text[i] == '%' && i + 2 < text.size() && is_ascii_hex_digit(digit(i + 1)) && is_ascii_hex_digit(digit(i + 2))) {
      out.push_back(static_cast<char>(hex_value(digit(i + 1)) * 16 + hex_value(digit(i + 2))));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// ---------------------------------------------------------------------------
// Hosts

bool is_forbidden_host_code_point(char32_t c) {
  // '%' is missing here because an opaque host may keep its escapes;
  // is_forbidden_domain_code_point adds it for domains, whose escapes have been decoded by then.
  switch (c) {
    case 0x00:
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

bool is_forbidden_domain_code_point(char32_t c) {
  return is_forbidden_host_code_point(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

using Ipv6Address = std::array<uint16_t, 8>;

// Takes the text between the brackets. piece_index counts the pieces filled so far, and compress
// remembers the index just after the "::", so that the pieces behind it can be moved to the end
// once their number is known.
std::optional<Ipv6Address> parse_ipv6(std::u32string_view input) {
  Ipv6Address address{};
  size_t piece_index = 0;
  std::optional<size_t> compress;
  size_t pointer = 0;
  auto at = [&](size_t i) { return i < input.size() ? input[i] : kEof; };

  if (at(pointer) == ':') {
    if (at(pointer + 1) != ':') return std::nullopt;
    pointer += 2;
    // The "::" itself takes up one zero piece, which is why the index is raised before it is
    // stored. A "::" must therefore stand for at least one piece, and eight written pieces plus
    // "::" fail the count check.
    compress = ++piece_index;
  }
  while (at(pointer) != kEof) {
    if (piece_index == 8) return std::nullopt;
    if (at(pointer) == ':') {
      // A second "::" would leave open how many zeros each of them stands for.
      if (compress) return std::nullopt;
      ++pointer;
      compress = ++piece_index;
      continue;
    }
    unsigned value = 0;
    size_t length = 0;
    // At most four digits make a piece, so value stays within 0xFFFF; a fifth digit is then
    // neither ':' nor the end and fails the parse.
    while (length < 4 && is_ascii_hex_digit(at(pointer))) {
      value = value * 16 + hex_value(at(pointer));
      ++pointer;
      ++length;
    }
    if (at(pointer) == '.') {
      // An embedded IPv4 address fills the last two pieces.
      if (length == 0) return std::nullopt;
      // The digits just read as hex were the first decimal number, so they are read again from
      // their start.
      pointer -= length;
      // Two pieces must still be free, which means the IPv4 part starts at index 6 at the latest.
      if (piece_index > 6) return std::nullopt;
      int numbers_seen = 0;
      while (at(pointer) != kEof) {
        if (numbers_seen > 0) {
          if (at(pointer) == '.' && numbers_seen < 4)
            ++pointer;
          else
            return std::nullopt;
        }
        if (!is_ascii_digit(at(pointer))) return std::nullopt;
        std::optional<unsigned> ipv4_piece;
        while (is_ascii_digit(at(pointer))) {
          const unsigned number = at(pointer) - '0';
          if (!ipv4_piece)
            ipv4_piece = number;
          else if (*ipv4_piece == 0)
            return std::nullopt;  // no leading zeros
          else
            ipv4_piece = *ipv4_piece * 10 + number;
          if (*ipv4_piece > 255) return std::nullopt;
          ++pointer;
        }
        address[piece_index] = static_cast<uint16_t>(address[piece_index] * 0x100 + *ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    }
    if (at(pointer) == ':') {
      ++pointer;
      // A single ':' at the end promises a piece that never comes. A closing "::" does not get
      // here, because its second ':' is handled at the top of the loop.
      if (at(pointer) == kEof) return std::nullopt;
    } else if (at(pointer) != kEof) {
      return std::nullopt;
    }
    address[piece_index] = static_cast<uint16_t>(value);
    ++piece_index;
  }
  if (compress) {
    // Moves the pieces after the "::" to the end, last one first, and leaves zeros in between. For
    // "::1" compress is 1 and piece_index 2, so one swap exchanges pieces 7 and 1 and the address
    // ends in 1.
    size_t swaps = piece_index - *compress;
    piece_index = 7;
    while (piece_index != 0 && swaps > 0) {
      std::swap(address[piece_index], address[*compress + swaps - 1]);
      --piece_index;
      --swaps;
    }
  } else if (piece_index != 8) {
    // Without "::" all eight pieces must be written out.
    return std::nullopt;
  }
  return address;
}

std::string serialize_ipv6(const Ipv6Address& address) {
  // The first longest run of two or more zero pieces becomes "::".
  std::optional<size_t> compress;
  // Starting at 1 keeps a lone zero piece from being shortened, and the strict comparison below
  // lets the first of two equally long runs win.
  size_t best_length = 1;
  for (size_t i = 0; i < 8;) {
    size_t j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > best_length) {
      best_length = j - i;
      compress = i;
    }
    // Continues behind the zero run just measured; when there was none, one step forward keeps the
    // loop from standing still.
    i = j == i ? i + 1 : j;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "[";
  bool ignore_zero = false;
  for (size_t i = 0; i < 8; ++i) {
    if (ignore_zero && address[i] == 0) continue;
    ignore_zero = false;
    if (compress == i) {
      // A piece before the run has already written its own ':', so one more completes the "::"; at
      // the start of the address both are needed. The other zeros of the run are skipped by
      // ignore_zero.
      out += i == 0 ? "::" : ":";
      ignore_zero = true;
      continue;
    }
    std::string digits;
    // Takes hex digits from the low end and puts each in front, which drops leading zeros. The
    // digits.empty() test makes a zero piece print as "0".
    for (unsigned piece = address[i]; digits.empty() || piece != 0; piece >>= 4)
      digits.insert(digits.begin(), kHex[piece & 0x0F]);
    out += digits;
    if (i != 7) out += ':';
  }
  out += ']';
  return out;
}

std::vector<std::string_view> split(std::string_view text, char separator) {
  // The parts are views into text, which must stay alive and unchanged while they are used. There
  // is at least one part, so back() is valid on the result: "" gives one empty part, and "a."
  // gives "a" and "".
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == separator) {
      parts.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

// Values above 2^32 saturate: the caller refuses anything that large anyway.
std::optional<uint64_t> parse_ipv4_number(std::string_view input) {
  if (input.empty()) return std::nullopt;
  // The prefix picks the base: "0x1F" is hex, "017" octal, a single "0" decimal. "0x" with nothing
  // after it gives 0, because the loop then has no digit to refuse.
  unsigned radix = 10;
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    input.remove_prefix(2);
    radix = 16;
  } else if (input.size() >= 2 && input[0] == '0') {
    input.remove_prefix(1);
    radix = 8;
  }
  uint64_t value = 0;
  for (char ch : input) {
    const char32_t c = static_cast<unsigned char>(ch);
    const bool valid = radix == 16 ? is_ascii_hex_digit(c) : radix == 8 ? (c >= '0' && c <= '7') : is_ascii_digit(c);
    if (!valid) return std::nullopt;
    // The cap of 2^33 keeps the multiplication within 64 bits however many digits follow, and
    // still lies above the largest limit parse_ipv4 allows, 2^32.
    value = std::min<uint64_t>(value * radix + hex_value(c), uint64_t{1} << 33);
  }
  return value;
}

bool ends_in_a_number(std::string_view domain) {
  std::vector<std::string_view> parts = split(domain, '.');
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  // A last label made of digits counts even when it is no valid number: "a.08" is then refused by
  // parse_ipv4, since 8 is not an octal digit, instead of passing as a name.
  if (!last.empty() &&
      std::all_of(last.begin(), last.end(), [](char c) { return is_ascii_digit(static_cast<unsigned char>(c)); }))
    return true;
  return parse_ipv4_number(last).has_value();
}

std::optional<std::string> parse_ipv4(std::string_view domain) {
  std::vector<std::string_view> parts = split(domain, '.');
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<uint64_t> numbers;
  for (std::string_view part : parts) {
    std::optional<uint64_t> number = parse_ipv4_number(part);
    if (!number) return std::nullopt;
    numbers.push_back(*number);
  }
  for (size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  // The last number has 5 - n bytes to fill: four numbers leave it 256 values, two leave it 2^24,
  // a single one 2^32.
  const uint64_t limit = uint64_t{1} << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return std::nullopt;
  uint64_t address = numbers.back();
  // In "127.1" the last number gives 1 and the first adds 127 << 24, which prints as 127.0.0.1.
  for (size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((address >> shift) & 0xFF);
    if (shift != 0) out += '.';
  }
  return out;
}

// The host of a non-special scheme is kept close to how it was written: no lowering of case, no
// decoding and no IPv4 reading, only controls and non-ASCII characters are escaped. An empty host
// is accepted.
std::optional<std::string> parse_opaque_host(std::u32string_view input) {
  if (std::any_of(input.begin(), input.end(), is_forbidden_host_code_point)) return std::nullopt;
  std::string out;
  for (char32_t c : input) percent_encode(out, c, EncodeSet::c0_control);
  return out;
}

std::optional<std::string> parse_domain(std::u32string_view input, UrlParseFailure* failure) {
  // Decoding comes before all the checks, so an escaped separator such as "%2F" is judged as the
  // '/' it stands for and refused.
  const std::string decoded = percent_decode(to_utf8(input));
  std::string domain;
  for (char ch : decoded) domain.push_back(ascii_lower(ch));
  const bool non_ascii =
      std::any_of(domain.begin(), domain.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
  const std::vector<std::string_view> labels = split(domain, '.');
  const bool punycode =
      std::any_of(labels.begin(), labels.end(), [](std::string_view l) { return l.starts_with("xn--"); });
  // Tested before the other refusals, so the caller learns of this reason even when the host also
  // holds a forbidden character. The reported host is the decoded text in its original case.
  if (non_ascii || punycode) {
    if (failure) {
      failure->kind = UrlParseFailure::Kind::idna_host;
      failure->host = decoded;
    }
    return std::nullopt;
  }
  if (domain.empty()) return std::nullopt;
  if (std::any_of(domain.begin(), domain.end(),
                  [](char c) { return is_forbidden_domain_code_point(static_cast<unsigned char>(c)); }))
    return std::nullopt;
  if (ends_in_a_number(domain)) return parse_ipv4(domain);
  return domain;
}

std::optional<std::string> parse_host(std::u32string_view input, bool is_opaque, UrlParseFailure* failure) {
  // Brackets mean IPv6 under every scheme, so this comes before the split into opaque hosts and
  // domains.
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') return std::nullopt;
    std::optional<Ipv6Address> address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return std::nullopt;
    return serialize_ipv6(*address);
  }
  if (is_opaque) return parse_opaque_host(input);
  return parse_domain(input, failure);
}

// ---------------------------------------------------------------------------
// Paths

bool is_special_scheme(std::string_view scheme) {
  // Expects a lowercase name; the parser lowers the scheme while collecting it.
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
         scheme == "file";
}

template <typename Text>
bool is_windows_drive_letter(const Text& text) {
  // Accepts '|' as an old spelling of ':'. path_state rewrites it to ':' when the letter opens a
  // file path, and the normalized check then recognizes the stored segment.
  return text.size() == 2 && is_ascii_letter(text[0]) && (text[1] == ':' || text[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view text) {
  return is_windows_drive_letter(text) && text[1] == ':';
}

bool starts_with_windows_drive_letter(std::u32string_view text) {
  if (text.size() < 2 || !is_windows_drive_letter(text.substr(0, 2))) return false;
  if (text.size() == 2) return true;
  const char32_t c = text[2];
  // The letter counts only as a whole segment: "C:/x" and "C:?q" start with a drive, "C:x" does
  // not.
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

// The path buffer holds escapes as they were typed, so the encoded dot has to be recognized here
// and in the double-dot check; otherwise "%2e%2e" would stay in the path as a name.
bool is_single_dot_segment(std::string_view s) { return s == "." || equals_ignoring_ascii_case(s, "%2e"); }

bool is_double_dot_segment(std::string_view s) {
  return s == ".." || equals_ignoring_ascii_case(s, ".%2e") || equals_ignoring_ascii_case(s, "%2e.") ||
         equals_ignoring_ascii_case(s, "%2e%2e");
}

// The serialized path "/a/b" stands for the segment list {"a", "b"}; "" for
// the empty list that a non-special address such as "foo://h" has.
std::vector<std::string> path_segments(std::string_view path) {
  std::vector<std::string> segments;
  if (path.empty()) return segments;
  // The leading '/' is dropped before the split, so "/" gives one empty segment, not an empty
  // list. finish puts a '/' before each segment and so restores the same text.
  for (std::string_view segment : split(path.substr(1), '/')) segments.emplace_back(segment);
  return segments;
}

// ---------------------------------------------------------------------------
// The state machine

enum class State {
  scheme_start,
  scheme,
  no_scheme,
  special_relative_or_authority,
  path_or_authority,
  relative,
  relative_slash,
  special_authority_slashes,
  special_authority_ignore_slashes,
  authority,
  host,
  port,
  file,
  file_slash,
  file_host,
  path_start,
  path,
  opaque_path,
  query,
  fragment,
};

bool is_c0_control_or_space(char32_t c) { return c <= 0x20; }

bool is_tab_or_newline(char32_t c) { return c == '\t' || c == '\n' || c == '\r'; }

// Works through one input and is used for a single run. The base and the failure record are
// borrowed and must outlive it; either may be null.
class Parser {
 public:
  Parser(std::string_view input, const Url* base, UrlParseFailure* failure) : base_(base), failure_(failure) {
    std::u32string text = decode_utf8(input);
    const auto first = std::find_if_not(text.begin(), text.end(), is_c0_control_or_space);
    // The backward search stops at first, so an input of nothing but blanks gives an empty range.
    // Tabs and line breaks are then removed from the middle as well, which joins the text around
    // them.
    const auto last = std::find_if_not(text.rbegin(), std::make_reverse_iterator(first), is_c0_control_or_space).base();
    std::copy_if(first, last, std::back_inserter(input_), [](char32_t c) { return !is_tab_or_newline(c); });
  }

  std::optional<Url> run() {
    // The end of the input is a step of its own, because many states finish their work on kEof. A
    // handler that moves the pointer back there makes the test below fail once, so the following
    // state gets to see kEof too.
    for (pointer_ = 0;; ++pointer_) {
      if (!step(at(pointer_))) return std::nullopt;
      if (pointer_ >= static_cast<ptrdiff_t>(input_.size())) break;
    }
    return finish();
  }

 private:
  // Any index outside the input reads as kEof, so looking one ahead needs no length check.
  char32_t at(ptrdiff_t i) const { return i >= 0 && i < static_cast<ptrdiff_t>(input_.size()) ? input_[i] : kEof; }
  bool remaining_starts_with(char32_t c) const { return at(pointer_ + 1) == c; }
  std::u32string_view rest() const { return std::u32string_view(input_).substr(static_cast<size_t>(pointer_)); }
  bool special() const { return is_special_scheme(scheme_); }
  // '/' ends a segment everywhere; '\' does too, but only in special schemes.
  bool is_slash(char32_t c) const { return c == '/' || (special() && c == '\\'); }
  bool ends_authority(char32_t c) const { return c == kEof || c == '?' || c == '#' || is_slash(c); }

  bool step(char32_t c) {
    switch (state_) {
      case State::scheme_start:
        return scheme_start_state(c);
      case State::scheme:
        return scheme_state(c);
      case State::no_scheme:
        return no_scheme_state(c);
      case State::special_relative_or_authority:
        return special_relative_or_authority_state(c);
      case State::path_or_authority:
        return path_or_authority_state(c);
      case State::relative:
        return relative_state(c);
      case State::relative_slash:
        return relative_slash_state(c);
      case State::special_authority_slashes:
        return special_authority_slashes_state(c);
      case State::special_authority_ignore_slashes:
        return special_authority_ignore_slashes_state(c);
      case State::authority:
        return authority_state(c);
      case State::host:
        return host_state(c);
      case State::port:
        return port_state(c);
      case State::file:
        return file_state(c);
      case State::file_slash:
        return file_slash_state(c);
      case State::file_host:
        return file_host_state(c);
      case State::path_start:
        return path_start_state(c);
      case State::path:
        return path_state(c);
      case State::opaque_path:
        return opaque_path_state(c);
      case State::query:
        return query_state(c);
      case State::fragment:
        return fragment_state(c);
    }
    return false;
  }

  void go(State state) { state_ = state; }
  // Undoes the step that run is about to take, so the new state reads the current code point
  // again. The pointer can reach -1 here, which is why it is signed.
  void go_back(State state) {
    state_ = state;
    --pointer_;
  }

  // '?' opens the query and '#' the fragment from every state that can end in
  // one of them.
  bool opened_query_or_fragment(char32_t c) {
    if (c == '?') {
      // An empty but present query differs from none: "/a?" keeps its '?' when printed. The states
      // that follow write through this optional and rely on it being set.
      query_ = std::string();
      go(State::query);
    } else if (c == '#') {
      fragment_ = std::string();
      go(State::fragment);
    } else {
      return false;
    }
    return true;
  }

  bool scheme_start_state(char32_t c) {
    if (is_ascii_letter(c)) {
      buffer_.push_back(ascii_lower(c));
      go(State::scheme);
    } else {
      go_back(State::no_scheme);
    }
    return true;
  }

  bool scheme_state(char32_t c) {
    if (is_ascii_letter(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.') {
      buffer_.push_back(ascii_lower(c));
      return true;
    }
    if (c != ':') {
      // Not a scheme after all: read the whole input again as a reference.
      buffer_.clear();
      state_ = State::no_scheme;
      // run adds one before the next step, so reading starts again at index 0.
      pointer_ = -1;
      return true;
    }
    scheme_ = to_utf8(buffer_);
    buffer_.clear();
    if (scheme_ == "file") {
      // file needs its own states because of drive letters and its host rules, so it is taken out
      // before the tests for special schemes.
      go(State::file);
    } else if (special() && base_ && base_->scheme == scheme_) {
      go(State::special_relative_or_authority);
    } else if (special()) {
      go(State::special_authority_slashes);
    } else if (remaining_starts_with('/')) {
      go(State::path_or_authority);
      // Skips the '/' just looked at; path_or_authority then decides by the next character whether
      // a host follows.
      ++pointer_;
    } else {
      opaque_path_ = std::string();
      go(State::opaque_path);
    }
    return true;
  }

  bool no_scheme_state(char32_t c) {
    // Without a base a reference has nothing to resolve against. A base with an opaque path has no
    // segments to replace, so only a new fragment can be applied to it.
    if (!base_ || (base_->opaque_path && c != '#')) return false;
    if (base_->opaque_path) {
      scheme_ = base_->scheme;
      opaque_path_ = base_->path;
      query_ = base_->query;
      fragment_ = std::string();
      go(State::fragment);
    } else if (base_->scheme != "file") {
      go_back(State::relative);
    } else {
      go_back(State::file);
    }
    return true;
  }

  // "//" after the scheme is consumed whole; anything else is read again in
  // the state given.
  bool skip_two_slashes_or(char32_t c, State otherwise) {
    if (c == '/' && remaining_starts_with('/')) {
      go(State::special_authority_ignore_slashes);
      ++pointer_;
    } else {
      go_back(otherwise);
    }
    return true;
  }

  bool special_relative_or_authority_state(char32_t c) { return skip_two_slashes_or(c, State::relative); }

  bool path_or_authority_state(char32_t c) {
    if (c == '/')
      go(State::authority);
    else
      go_back(State::path);
    return true;
  }

  void copy_base_authority() {
    username_ = base_->username;
    password_ = base_->password;
    host_ = base_->host;
    port_ = base_->port;
  }

  bool relative_state(char32_t c) {
    // Must come first: is_slash looks at the scheme to decide whether '\\' counts.
    scheme_ = base_->scheme;
    if (is_slash(c)) {
      go(State::relative_slash);
      return true;
    }
    copy_base_authority();
    path_ = path_segments(base_->path);
    query_ = base_->query;
    // An empty reference keeps the path and query of the base, "?x" replaces the query, and "#x"
    // keeps both. Any other text drops the query and the last segment: "c" against "/a/b?q" gives
    // "/a/c". The base's fragment is not taken over in any of these cases.
    if (!opened_query_or_fragment(c) && c != kEof) {
      query_.reset();
      shorten_path();
      go_back(State::path);
    }
    return true;
  }

  bool relative_slash_state(char32_t c) {
    if (special() && (c == '/' || c == '\\')) {
      go(State::special_authority_ignore_slashes);
    } else if (c == '/') {
      go(State::authority);
    } else {
      // A single slash keeps the host of the base but starts from an empty path.
      copy_base_authority();
      go_back(State::path);
    }
    return true;
  }

  bool special_authority_slashes_state(char32_t c) {
    return skip_two_slashes_or(c, State::special_authority_ignore_slashes);
  }

  bool special_authority_ignore_slashes_state(char32_t c) {
    if (c != '/' && c != '\\') go_back(State::authority);
    return true;
  }

  bool authority_state(char32_t c) {
    if (c == '@') {
      // Only the last '@' separates the user information from the host; an earlier one belongs to
      // the user information and is put back as "%40". "a@b@h" gives the user name "a%40b" and the
      // host "h".
      if (at_sign_seen_) buffer_.insert(0, U"%40");
      at_sign_seen_ = true;
      for (char32_t code_point : buffer_) {
        if (code_point == ':' && !password_token_seen_) {
          // The first ':' separates name and password and is dropped; later ones belong to the
          // password and are escaped. The flag outlives this call, so text after another '@' still
          // goes to the password.
          password_token_seen_ = true;
          continue;
        }
        percent_encode(password_token_seen_ ? password_ : username_, code_point, EncodeSet::userinfo);
      }
      buffer_.clear();
    } else if (ends_authority(c)) {
      if (at_sign_seen_ && buffer_.empty()) return false;
      // Read the text after the user information again, as the host.
      pointer_ -= static_cast<ptrdiff_t>(buffer_.size()) + 1;
      buffer_.clear();
      go(State::host);
    } else {
      buffer_.push_back(c);
    }
    return true;
  }

  bool set_host_from_buffer() {
    std::optional<std::string> host = parse_host(buffer_, !special(), failure_);
    if (!host) return false;
    host_ = std::move(host);
    buffer_.clear();
    return true;
  }

  bool host_state(char32_t c) {
    // Inside brackets ':' separates IPv6 pieces, so it does not start the port there.
    if (c == ':' && !inside_brackets_) {
      if (buffer_.empty() || !set_host_from_buffer()) return false;
      go(State::port);
    } else if (ends_authority(c)) {
      // The ending character also starts the path, query or fragment, so path_start has to read it
      // again.
      --pointer_;
      if (special() && buffer_.empty()) return false;
      if (!set_host_from_buffer()) return false;
      go(State::path_start);
    } else {
      if (c == '[') inside_brackets_ = true;
      if (c == ']') inside_brackets_ = false;
      buffer_.push_back(c);
    }
    return true;
  }

  bool port_state(char32_t c) {
    if (is_ascii_digit(c)) {
      buffer_.push_back(c);
      return true;
    }
    if (!ends_authority(c)) return false;
    if (!buffer_.empty()) {
      uint32_t port = 0;
      for (char32_t digit : buffer_) {
        port = port * 10 + (digit - '0');
        // Testing after each digit keeps the number from overflowing, however long the text is.
        if (port > 65535) return false;
      }
      if (default_port(scheme_) == port)
        port_.reset();
      else
        port_ = static_cast<uint16_t>(port);
      buffer_.clear();
    }
    go_back(State::path_start);
    return true;
  }

  bool file_state(char32_t c) {
    scheme_ = "file";
    host_ = std::string();
    if (c == '/' || c == '\\') {
      go(State::file_slash);
    } else if (base_ && base_->scheme == "file") {
      host_ = base_->host;
      path_ = path_segments(base_->path);
      query_ = base_->query;
      if (!opened_query_or_fragment(c) && c != kEof) {
        query_.reset();
        if (!starts_with_windows_drive_letter(rest()))
          shorten_path();
        else
          path_.clear();
        go_back(State::path);
      }
    } else {
      go_back(State::path);
    }
    return true;
  }

  bool file_slash_state(char32_t c) {
    if (c == '/' || c == '\\') {
      go(State::file_host);
      return true;
    }
    if (base_ && base_->scheme == "file") {
      host_ = base_->host;
      const std::vector<std::string> base_path = path_segments(base_->path);
      if (!starts_with_windows_drive_letter(rest()) && !base_path.empty() &&
          is_normalized_windows_drive_letter(base_path[0]))
        path_.push_back(base_path[0]);
    }
    go_back(State::path);
    return true;
  }

  bool file_host_state(char32_t c) {
    if (!(c == kEof || c == '/' || c == '\\' || c == '?' || c == '#')) {
      buffer_.push_back(c);
      return true;
    }
    // Leaves the ending character to the next state, whichever branch chooses it.
    --pointer_;
    if (is_windows_drive_letter(buffer_)) {
      // "file://c:/x" names a drive, not a host: the letter opens the path.
      path_buffer_ = to_utf8(buffer_);
      buffer_.clear();
      go(State::path);
      return true;
    }
    if (buffer_.empty()) {
      host_ = std::string();
    } else {
      if (!set_host_from_buffer()) return false;
      // "localhost" and no host mean the same for a file, so both are stored as the empty host.
      if (host_ == "localhost") host_ = std::string();
    }
    go(State::path_start);
    return true;
  }

  bool path_start_state(char32_t c) {
    if (special()) {
      if (c != '/' && c != '\\')
        go_back(State::path);
      else
        go(State::path);
    } else if (!opened_query_or_fragment(c) && c != kEof) {
      if (c != '/')
        go_back(State::path);
      else
        go(State::path);
    }
    return true;
  }

  bool path_state(char32_t c) {
    if (!(c == kEof || is_slash(c) || c == '?' || c == '#')) {
      percent_encode(path_buffer_, c, EncodeSet::path);
      return true;
    }
    // Only a slash promises another segment. Where a dot segment ends the path, an empty segment
    // keeps the closing slash: "/a/b/.." gives "/a/", whereas "/a/../b" gives "/b".
    const bool slash = is_slash(c);
    if (is_double_dot_segment(path_buffer_)) {
      shorten_path();
      if (!slash) path_.emplace_back();
    } else if (is_single_dot_segment(path_buffer_)) {
      if (!slash) path_.emplace_back();
    } else {
      // Must happen before the segment is stored: shorten_path protects only a drive letter
      // written with ':'.
      if (scheme_ == "file" && path_.empty() && is_windows_drive_letter(path_buffer_)) path_buffer_[1] = ':';
      path_.push_back(path_buffer_);
    }
    path_buffer_.clear();
    // For a slash or the end this changes nothing and the path state goes on.
    opened_query_or_fragment(c);
    return true;
  }

  bool opaque_path_state(char32_t c) {
    if (!opened_query_or_fragment(c) && c != kEof) {
      percent_encode(*opaque_path_, c, EncodeSet::c0_control);
    }
    return true;
  }

  bool query_state(char32_t c) {
    if (c != '#' && c != kEof) {
      buffer_.push_back(c);
      return true;
    }
    // The text is held back and encoded in one go once its end is known; the scheme decides
    // whether an apostrophe is escaped.
    const EncodeSet set = special() ? EncodeSet::special_query : EncodeSet::query;
    for (char32_t code_point : buffer_) percent_encode(*query_, code_point, set);
    buffer_.clear();
    if (c == '#') {
      fragment_ = std::string();
      go(State::fragment);
    }
    return true;
  }

  bool fragment_state(char32_t c) {
    if (c != kEof) percent_encode(*fragment_, c, EncodeSet::fragment);
    return true;
  }

  void shorten_path() {
    // A drive letter is the root of a file: path; ".." never climbs above it.
    if (scheme_ == "file" && path_.size() == 1 && is_normalized_windows_drive_letter(path_[0])) return;
    if (!path_.empty()) path_.pop_back();
  }

  Url finish() const {
    Url url;
    url.scheme = scheme_;
    url.username = username_;
    url.password = password_;
    url.host = host_;
    url.port = port_;
    url.opaque_path = opaque_path_.has_value();
    if (opaque_path_) {
      url.path = *opaque_path_;
    } else {
      // With no segments the path stays empty; otherwise it starts with '/'.
      for (const std::string& segment : path_) url.path += '/' + segment;
    }
    url.query = query_;
    url.fragment = fragment_;
    return url;
  }

  const Url* base_;
  UrlParseFailure* failure_;
  std::u32string input_;
  ptrdiff_t pointer_ = 0;
  State state_ = State::scheme_start;
  // Raw code points of the part being read, shared by the scheme, authority, host, port and query
  // states. Each state has to empty it before another one starts collecting.
  std::u32string buffer_;
  // The current path segment, already percent-encoded. It is separate from buffer_ because
  // file_host_state can hand a drive letter to the path state through it.
  std::string path_buffer_;
  bool at_sign_seen_ = false;
  bool inside_brackets_ = false;
  bool password_token_seen_ = false;

  std::string scheme_;
  std::string username_;
  std::string password_;
  std::optional<std::string> host_;
  std::optional<uint16_t> port_;
  std::vector<std::string> path_;
  // Set only for addresses such as "mailto:x", whose path is plain text without segments; path_ is
  // then not used.
  std::optional<std::string> opaque_path_;
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
};

}  // namespace

std::string Url::href() const {
  std::string out = scheme + ':';
  if (host) {
    out += "//";
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) out += ':' + password;
      out += '@';
    }
    out += *host;
    if (port) out += ':' + std::to_string(*port);
  } else if (!opaque_path && path.starts_with("//")) {
    // Without the "/." a path whose first segment is empty would read back
    // as a host.
    out += "/.";
  }
  out += path;
  if (query) out += '?' + *query;
  if (fragment) out += '#' + *fragment;
  return out;
}

std::optional<uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

std::optional<Url> parse_url(std::string_view input, const Url* base, UrlParseFailure* failure) {
  // Clears what an earlier call may have left. Only a refused internationalized host fills the
  // record, so after any other failure it keeps its default values.
  if (failure) *failure = UrlParseFailure{};
  return Parser(input, base, failure).run();
}

}  // namespace setup
