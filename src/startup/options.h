#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/custom_directories.h"
#include "common/setup_error.h"

namespace setup {

struct SetupOptions {
  bool silent = false;                             // "/S"
  bool updated = false;                            // "--updated"
  bool force_run = false;                          // "--force-run"
  bool uninstall = false;                          // "--uninstall"
  std::optional<std::string> feed = std::nullopt;  // the argument after "--feed"
  // "--dir" and "--user-data-dir=": the fixed folders of custom directory mode, absent
  // outside it. Fixed here once and carried as a value to every use.
  std::optional<CustomDirectoryPair> custom_directories = std::nullopt;

  friend bool operator==(const SetupOptions&, const SetupOptions&) = default;
};

enum class RunMode : std::uint8_t { Windowed, Silent, Uninstall };

// Reads every option. The whole list is searched, program path included, and a value
// taken by an option is still tested as a flag. Fails only with root_untrusted, for a
// "--dir" without a value or a refused directory.
Result<SetupOptions> parse_options(const std::vector<std::string>& args,
                                   const std::vector<std::string>& system_folder_roots);

RunMode choose_run_mode(const SetupOptions& options);

// Marks the uninstaller's relaunched copy; matched case-sensitively.
inline constexpr std::string_view kFromTemporaryFlag = "--from-temporary";
bool is_temporary_relaunch(const std::vector<std::string>& args);

}  // namespace setup
