/*
 * Turns the argument list into the setup's options and picks the run mode from them. Flags may
 * stand in any order, since each lookup scans the list from its start. Custom folders are
 * validated before they are stored, and a rejected one fails the whole parse.
 */
#include "startup/options.h"

#include <algorithm>

#include "common/ascii.h"
#include "common/product.h"
#include "common/utf.h"

namespace setup {
namespace {

constexpr std::string_view kUserDataPrefix = "--user-data-dir=";

// Index of the first argument matching `option`, ASCII case ignored.
std::optional<std::size_t> find_option(const std::vector<std::string>& args, std::string_view option) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (equals_ignoring_ascii_case(args[i], option)) return i;
  }
  return std::nullopt;
}

bool has_flag(const std::vector<std::string>& args, std::string_view flag) {
  return find_option(args, flag).has_value();
}

}  // namespace

Result<SetupOptions> parse_options(const std::vector<std::string>& args,
                                   const std::vector<std::string>& system_folder_roots) {
  SetupOptions options;

  // A trailing "--feed" without a value is ignored, whereas a trailing "--dir" fails the parse.
  // The value is taken as it stands: "--feed --updated" sets the feed to "--updated" and the
  // updated flag as well.
  if (const auto feed = find_option(args, "--feed"); feed && *feed + 1 < args.size()) {
    options.feed = args[*feed + 1];
  }
  options.silent = has_flag(args, "/S");
  options.updated = has_flag(args, "--updated");
  options.force_run = has_flag(args, "--force-run");
  options.uninstall = has_flag(args, "--uninstall");

  const auto dir = find_option(args, "--dir");
  if (!dir) return options;
  if (*dir + 1 >= args.size()) return fail(SetupErrorKind::root_untrusted);

  CustomDirectoryPair pair;
  auto install_dir = TRY(validate_custom_directory(args[*dir + 1], system_folder_roots));
  pair.install_dir = std::move(install_dir);

  // Unlike the options above, this prefix is matched case-sensitively. Without "--dir" the
  // function has already returned, so the argument has no effect alone.
  const auto user_data =
      std::find_if(args.begin(), args.end(), [](const std::string& arg) { return arg.starts_with(kUserDataPrefix); });
  if (user_data != args.end()) {
    pair.user_data_dir = TRY(
        validate_custom_directory(std::string_view(*user_data).substr(kUserDataPrefix.size()), system_folder_roots));
  } else {
    pair.user_data_dir = pair.install_dir / path_from_text(kUserDataFolderName);
  }
  options.custom_directories = std::move(pair);
  return options;
}

RunMode choose_run_mode(const SetupOptions& options) {
  // The order decides between combined flags: uninstall beats the others, and "/S" with
  // "--updated" gives the windowed mode.
  if (options.uninstall) return RunMode::Uninstall;
  if (options.silent && !options.updated) return RunMode::Silent;
  return RunMode::Windowed;
}

bool is_temporary_relaunch(const std::vector<std::string>& args) {
  return std::find(args.begin(), args.end(), kFromTemporaryFlag) != args.end();
}

}  // namespace setup
