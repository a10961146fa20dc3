#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/file_store.h"
#include "common/setup_error.h"
#include "pipeline/release_config.h"

// The release's file list held against what the manifest signs of it and against the
// archive itself. A setup that meets a list it cannot use updates by the whole archive, so
// a faulty list costs players time rather than an install; the publisher hears of it here,
// since nothing on a player's machine tells.
namespace setup::release_check {

// (file or entry, why), as the check words every problem.
using Problem = std::pair<std::string, std::string>;

// The check's words for a setup error: its code text, the detail in parentheses, then why.
std::string error_text(const SetupError& error, std::string_view why = {});

struct FileListVerdict {
  std::vector<Problem> problems;
  std::size_t entries = 0;
};

// Reads the list at `list_file` as a setup fetches it (the signed size and SHA-256, then
// the list's own rules under the archive's limits) and compares each of its entries with
// the archive's central-directory record at the same place: name, local header offset,
// span (local header, name, extra field and compressed data), method, size and the SHA-256
// of the inflated bytes, the records' count and order. The archive has passed the check
// already.
FileListVerdict check_file_list(const std::filesystem::path& list_file, const std::filesystem::path& archive_file,
                                const ReleaseManifest& release, FileStore& files);

}  // namespace setup::release_check
