/*
 * Maps a URL path to a file by splitting at '/' first and decoding each segment on its own, so an
 * escaped separator shows up inside a segment and is refused. Nothing here looks at the disk: a
 * returned path need not exist.
 */
#include "site_paths.h"

#include <string>
#include <string_view>

namespace setup::release_check {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> percent_decoded(std::string_view segment) {
  std::string out;
  for (std::size_t i = 0; i < segment.size(); ++i) {
    if (segment[i] != '%') {
      out.push_back(segment[i]);
      continue;
    }
    if (i + 2 >= segment.size()) return std::nullopt;
    const int high = hex_value(segment[i + 1]);
    const int low = hex_value(segment[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    // "%2F" gives 2 * 16 + 15 = 47, the '/' character.
    out.push_back(static_cast<char>(high * 16 + low));
    i += 2;
  }
  return out;
}

}  // namespace

std::optional<std::filesystem::path> site_file_for(const std::filesystem::path& site, const Url& url) {
  if (url.opaque_path || !url.path.starts_with('/') || url.path.ends_with('/')) return std::nullopt;
  std::filesystem::path file = site;
  std::string_view rest = std::string_view(url.path).substr(1);
  while (true) {
    const std::size_t slash = rest.find('/');
    const auto segment = percent_decoded(rest.substr(0, slash));
    // An absolute segment would replace the whole path in the append below, so separators are
    // refused first. The explicit length 3 keeps the NUL in the searched set.
    if (!segment || segment->empty() || *segment == "." || *segment == ".." ||
        segment->find_first_of(std::string_view("/\\\0", 3)) != std::string::npos) {
      return std::nullopt;
    }
    file /= *segment;
    if (slash == std::string_view::npos) return file;
    rest = rest.substr(slash + 1);
  }
}

}  // namespace setup::release_check
