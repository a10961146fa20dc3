/*
 * Lower-cases UTF-8 by decoding the whole text to code points, mapping each one and encoding the
 * result again. ASCII is handled by arithmetic, capital sigma by looking at its neighbours, and
 * everything else by binary search in the included tables, which therefore have to be sorted.
 */
#include "common/unicode_lower.h"

#include <algorithm>
#include <vector>

#include "common/utf.h"

namespace setup {
namespace {

struct LowerMapping {
  char32_t code_point;
  char32_t first;
  char32_t second;  // 0 when the mapping is a single code point
};

struct CodePointRange {
  char32_t first;
  char32_t last;
};

#include "common/unicode_lower_data.inc"

constexpr char32_t kCapitalSigma = 0x03A3;
constexpr char32_t kFinalSigma = 0x03C2;
constexpr char32_t kSmallSigma = 0x03C3;

// Needs ranges that are sorted and do not overlap. The search finds the first range starting after
// cp, so only the one before it can hold cp; if there is none before it, cp lies below the whole
// table.
template <std::size_t N>
bool in_ranges(const CodePointRange (&table)[N], char32_t cp) {
  const auto it = std::upper_bound(std::begin(table), std::end(table), cp,
                                   [](char32_t value, const CodePointRange& r) { return value < r.first; });
  return it != std::begin(table) && cp <= std::prev(it)->last;
}

bool is_cased(char32_t cp) { return in_ranges(kCased, cp); }
bool is_case_ignorable(char32_t cp) { return in_ranges(kCaseIgnorable, cp); }

// Capital sigma is final when a cased letter precedes it and none follows it, skipping
// case-ignorable code points on both sides.
bool is_final_sigma(const std::vector<char32_t>& text, std::size_t index) {
  bool cased_before = false;
  for (std::size_t i = index; i-- > 0;) {
    // Tested before casedness, so a code point found in both tables is skipped.
    if (is_case_ignorable(text[i])) continue;
    cased_before = is_cased(text[i]);
    break;
  }
  if (!cased_before) return false;
  for (std::size_t i = index + 1; i < text.size(); ++i) {
    if (is_case_ignorable(text[i])) continue;
    return !is_cased(text[i]);
  }
  // Only ignorable code points, or nothing, followed: the sigma in "ΑΣ" is final, while the one in
  // "ΣΑ" already failed the check before it.
  return true;
}

}  // namespace

std::string to_lower_full(std::string_view text) {
  // Decoded in full first, because a sigma needs the code points on both sides, in their original
  // case.
  std::vector<char32_t> code_points;
  code_points.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) code_points.push_back(next_code_point(text, pos));

  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < code_points.size(); ++i) {
    const char32_t cp = code_points[i];
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp >= 'A' && cp <= 'Z' ? cp + 32 : cp));
      continue;
    }
    if (cp == kCapitalSigma) {
      append_utf8(out, is_final_sigma(code_points, i) ? kFinalSigma : kSmallSigma);
      continue;
    }
    const auto it = std::lower_bound(std::begin(kLowerMappings), std::end(kLowerMappings), cp,
                                     [](const LowerMapping& m, char32_t value) { return m.code_point < value; });
    // lower_bound gives the first entry not below cp, which may belong to a larger code point;
    // without an exact match cp is kept unchanged.
    if (it == std::end(kLowerMappings) || it->code_point != cp) {
      append_utf8(out, cp);
      continue;
    }
    append_utf8(out, it->first);
    if (it->second != 0) append_utf8(out, it->second);
  }
  return out;
}

}  // namespace setup
