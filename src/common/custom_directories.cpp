/*
 * Checks a folder typed as text before the setup uses it, and gives paths one common form for
 * comparing them. Validation cleans the text, refuses by shape, and only then compares the result
 * with the system folders. Both that check and the inside test rest on the same lower-cased form,
 * so they agree on case and separators. The work is on text alone: the disk is not consulted, so a
 * link or short name counts as a different folder.
 */
#include "common/custom_directories.h"

#include <algorithm>

#include "common/ascii.h"
#include "common/unicode_lower.h"
#include "common/utf.h"

namespace setup {
namespace {

bool is_separator(char c) { return c == '\\' || c == '/'; }

bool has_dot_segment(std::string_view text) {
  std::size_t start = 0;
  // The bound includes the text's end, where substr still gives an empty part; after the last
  // part, start is size + 1 and the loop ends.
  while (start <= text.size()) {
    std::size_t end = start;
    while (end < text.size() && !is_separator(text[end])) ++end;
    const std::string_view part = text.substr(start, end - start);
    if (part == "." || part == "..") return true;
    start = end + 1;
  }
  return false;
}

std::string separators_to_backslashes_trimmed(std::string_view text) {
  std::string out(text);
  std::replace(out.begin(), out.end(), '/', '\\');
  while (!out.empty() && out.back() == '\\') out.pop_back();
  return out;
}

// Separators compare as one: "C:\Games\\x" names the folder "C:\Games\x" names. Only a path's
// first two characters keep a doubled separator, which starts a network name.
std::string single_separators(std::string text) {
  std::size_t kept = std::min<std::size_t>(text.size(), 2);
  for (std::size_t i = kept; i < text.size(); ++i) {
    // Compares with the last character kept, not the last one read, so a run of any length shrinks
    // to one: "C:\a\\\b" becomes "C:\a\b".
    if (text[i] == '\\' && text[kept - 1] == '\\') continue;
    text[kept++] = text[i];
  }
  text.resize(kept);
  return text;
}

}  // namespace

Result<std::filesystem::path> validate_custom_directory(std::string_view text,
                                                        const std::vector<std::string>& system_folder_roots) {
  const auto refuse = [] { return fail(SetupErrorKind::root_untrusted); };

  std::string_view candidate = trim_white_space(text);
  while (!candidate.empty() && candidate.front() == '"') candidate.remove_prefix(1);
  while (!candidate.empty() && candidate.back() == '"') candidate.remove_suffix(1);

  if (candidate.find('\0') != std::string_view::npos) return refuse();
  if (candidate.starts_with("\\\\") || candidate.starts_with("//")) return refuse();
  if (candidate.size() <= 2 || !is_ascii_letter(candidate[0]) || candidate[1] != ':' || !is_separator(candidate[2])) {
    return refuse();
  }
  if (has_dot_segment(candidate)) return refuse();

  const std::string normalized = separators_to_backslashes_trimmed(candidate);
  // A bare drive ends here: "C:\" passed the shape test with three characters but is trimmed to
  // "C:".
  if (normalized.size() <= 2) return refuse();

  const std::string form = comparison_form_text(normalized);
  for (const std::string& root : system_folder_roots) {
    if (root.empty()) continue;
    const std::string root_form = comparison_form_text(root);
    // The backslash after the root marks a whole component: with root "C:\Windows", "c:\windows\x"
    // is refused and "c:\windows2" is not.
    if (form == root_form ||
        (form.starts_with(root_form) && form.size() > root_form.size() && form[root_form.size()] == '\\')) {
      return refuse();
    }
  }
  // The returned path keeps its letter case and inner doubled separators; the folded form serves
  // only the comparison.
  return path_from_text(normalized);
}

std::string comparison_form_text(std::string_view path_text) {
  return to_lower_full(single_separators(separators_to_backslashes_trimmed(path_text)));
}

std::string comparison_form(const std::filesystem::path& path) { return comparison_form_text(path_text(path)); }

bool same_path_components(const std::filesystem::path& a, const std::filesystem::path& b) {
  const std::string a_text = single_separators(separators_to_backslashes_trimmed(path_text(a)));
  const std::string b_text = single_separators(separators_to_backslashes_trimmed(path_text(b)));
  return a_text == b_text;
}

bool is_inside(const std::filesystem::path& child, const std::filesystem::path& parent) {
  const std::string c = comparison_form(child);
  const std::string p = comparison_form(parent);
  return c.size() > p.size() && c.starts_with(p) && c[p.size()] == '\\';
}

}  // namespace setup
