#pragma once

#include <filesystem>
#include <optional>

#include "url/url.h"

namespace setup::release_check {

// The file under `site` that a static web server with `site` as its root serves for the
// address's path, or nothing for a path no such server maps to a file inside the folder:
// a percent-escape that is malformed or decodes to a separator, NUL, "." or "..", or a
// path ending in '/'.
std::optional<std::filesystem::path> site_file_for(const std::filesystem::path& site, const Url& url);

}  // namespace setup::release_check
