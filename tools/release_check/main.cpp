// release_check: judges a published release folder with the setup's own code, step by step
// as a run of the setup would: the manifest and its signature as fetched, the address
// policy, the archive's size and SHA-256, then the extraction (every entry read, its name,
// links, the count and size limits) and the client executable at the top, and the file
// list the manifest names, held against the archive entry by entry. Past the
// setup's own rules it applies what Windows refuses (entry_path.h: names Windows cannot
// create, two names that are one file), so its verdict is never more generous than the
// setup on a player's Windows. Nothing in the folder is changed and nothing is written.
//
// Exit status: 0 accepted, 1 refused, 2 bad arguments. With --json, standard output is
// one JSON object and nothing goes to standard error.

#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "archive/entry_path.h"
#include "archive/extraction.h"
#include "archive/zip_reader.h"
#include "check_file_list.h"
#include "check_file_store.h"
#include "common/install_layout.h"
#include "common/utf.h"
#include "download/archive_download.h"
#include "pipeline/release_config.h"
#include "pipeline/release_manifest.h"
#include "pipeline/version.h"
#include "site_paths.h"

namespace setup::release_check {
namespace {

constexpr std::string_view kUsage =
    "usage: release_check --site DIR --release-host HOST --key BASE64 --key-id ID [--feed URL]\n"
    "                     [--manifest-only] [--json]\n"
    "       release_check --check-names [--json] < NAMES   (entry names, each ended by a NUL byte)\n"
    "       release_check --check-version TEXT [--after VERSION]\n"
    "\n"
    "Judges the release served from DIR (the web server's root) as the setup judges it, with\n"
    "the setup's own code, plus what Windows refuses of entry names. --manifest-only stops\n"
    "after the manifest and prints the archive's address (\"archive_url: ...\"), for a caller\n"
    "that fetches the archive first. --check-names judges entry names alone, before an archive\n"
    "is made of them. --check-version says whether the setup reads TEXT as a version and,\n"
    "with --after, prints how it orders against VERSION: older, same or newer.\n"
    "Exit status: 0 accepted, 1 refused, 2 bad arguments.\n";

// The longest install root the check assumes: a folder a player picks without long-path
// support (MAX_PATH less its terminating NUL). A longer one is possible with --dir.
constexpr std::size_t kLongestRootUnits = 259;

struct Arguments {
  std::filesystem::path site;
  std::string release_host;
  std::string key;
  std::string key_id;
  std::optional<std::string> feed;
  bool manifest_only = false;
  bool json = false;
};

// What one run found: the problems in the order found, or what was accepted.
struct Verdict {
  std::vector<std::pair<std::string, std::string>> problems;  // (file or name, why)
  nlohmann::json facts = nlohmann::json::object();
  std::vector<std::string> lines;  // the human-readable report of an accepted release
  bool json = false;

  int refuse(const std::string& what, std::string why) {
    problems.emplace_back(what, std::move(why));
    return finish();
  }

  int finish() const {
    if (json) {
      nlohmann::json out = facts;
      out["verdict"] = problems.empty() ? "accepted" : "refused";
      out["problems"] = nlohmann::json::array();
      for (const auto& [what, why] : problems) out["problems"].push_back({{"file", what}, {"problem", why}});
      std::printf("%s\n", out.dump(2, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
    } else if (problems.empty()) {
      for (const std::string& line : lines) std::printf("%s\n", line.c_str());
    } else {
      for (const auto& [what, why] : problems) std::fprintf(stderr, "%s: refused: %s\n", what.c_str(), why.c_str());
    }
    return problems.empty() ? 0 : 1;
  }
};

std::optional<Arguments> parse_arguments(int argc, char** argv) {
  Arguments arguments;
  std::map<std::string_view, std::string*> valued = {
      {"--release-host", &arguments.release_host}, {"--key", &arguments.key}, {"--key-id", &arguments.key_id}};
  bool have_site = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view name = argv[i];
    if (name == "--manifest-only" || name == "--json") {
      (name == "--json" ? arguments.json : arguments.manifest_only) = true;
      continue;
    }
    if (i + 1 >= argc) return std::nullopt;
    const std::string value = argv[++i];
    if (name == "--site") {
      arguments.site = value;
      have_site = true;
    } else if (name == "--feed") {
      arguments.feed = value;
    } else if (auto found = valued.find(name); found != valued.end()) {
      *found->second = value;
    } else {
      return std::nullopt;
    }
  }
  if (!have_site || arguments.release_host.empty() || arguments.key.empty() || arguments.key_id.empty()) {
    return std::nullopt;
  }
  return arguments;
}

// A document as the setup fetches it: at most `cap` bytes, more is a refusal.
Result<std::vector<std::uint8_t>> read_document(const std::filesystem::path& file, std::size_t cap) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return fail(SetupErrorKind::network, "missing (the server would answer 404)");
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.size() > cap) return fail(SetupErrorKind::manifest_invalid, "size");
  return bytes;
}

// The longest folder, "\\?\" prefix included, that an entry lands under on the player's
// disk: the staging folder, the installed client's or the one the swap keeps it in.
std::size_t longest_extraction_folder_units() {
  const InstallLayout layout = layout_for_root(path_from_text(std::string(kLongestRootUnits, 'x')));
  std::size_t longest = 0;
  for (const auto* folder : {&layout.staging_dir, &layout.app_dir, &layout.previous_dir}) {
    longest = std::max(longest, utf8_to_utf16_lossy(path_text(*folder)).size());
  }
  return std::string_view("\\\\?\\").size() + longest;
}

// Every name in `names` that the setup's rules or Windows refuse, and every pair that is
// one file on Windows: each as (name, why), in the order of the names.
std::vector<std::pair<std::string, std::string>> name_problems(const std::vector<std::string>& names) {
  const std::size_t folder_units = longest_extraction_folder_units();
  std::vector<std::pair<std::string, std::string>> problems;
  WindowsNameSet placed;
  for (const std::string& name : names) {
    const std::string label = "entry \"" + name + "\"";
    const auto relative = entry_relative_path(name);
    if (!relative) {
      problems.emplace_back(label, error_text(SetupError(SetupErrorKind::archive_unsafe_path, {}),
                                              "the setup does not allow this name (a ':', a '\\', a name "
                                              "ending in '.' or ' ', a \"..\" component, an absolute path)"));
      continue;
    }
    if (auto refusal = windows_name_refusal(name, folder_units)) problems.emplace_back(label, *refusal);
    if (auto collision = placed.add(name, *relative, is_directory_entry(name))) {
      problems.emplace_back(label, *collision);
    }
  }
  return problems;
}

// Every entry problem the archive holds, named by entry: links, names, what its data
// fails; the limits when the setup refused the count or the size.
std::vector<std::pair<std::string, std::string>> archive_problems(const std::filesystem::path& archive,
                                                                  const std::optional<SetupError>& extraction) {
  std::vector<std::pair<std::string, std::string>> problems;
  const ExtractionLimits limits;
  CheckFileStore files;
  auto source = files.open_for_reading(archive);
  if (!source) return problems;
  auto reader = ZipReader::open(**source);
  if (!reader) return problems;
  const auto& entries = reader->entries();
  if (extraction && extraction->kind() == SetupErrorKind::archive_too_large) {
    std::uint64_t total = 0;
    for (const ZipEntry& entry : entries) total += entry.uncompressed_size;
    problems.emplace_back(
        path_text(archive),
        error_text(*extraction, std::to_string(entries.size()) + " entries (at most " +
                                    std::to_string(limits.max_entries) + "), " + std::to_string(total) +
                                    " bytes unpacked (at most " + std::to_string(limits.max_total_bytes) + ")"));
    return problems;
  }
  std::vector<std::string> names;
  for (const ZipEntry& entry : entries) {
    if (is_symbolic_link_entry(entry.host_system, entry.external_attributes)) {
      problems.emplace_back("entry \"" + entry.name + "\"",
                            error_text(SetupError(SetupErrorKind::archive_unsafe_path, {}), "a symbolic link"));
      continue;
    }
    names.push_back(entry.name);
    if (extraction && extraction->kind() == SetupErrorKind::archive_invalid) {
      if (auto data = reader->open_entry(entry); !data) {
        problems.emplace_back("entry \"" + entry.name + "\"", error_text(data.error()));
      }
    }
  }
  auto named = name_problems(names);
  problems.insert(problems.end(), named.begin(), named.end());
  return problems;
}

// The file list the manifest names, if any, into the verdict; false when it is refused.
bool check_release_file_list(const std::filesystem::path& site, const ReleaseManifest& release,
                             const std::filesystem::path& archive_file, FileStore& files, Verdict& verdict) {
  if (!release.file_list) {
    verdict.facts["file_list"] = nullptr;
    verdict.lines.push_back("file list: none; a setup updates to this version by the whole archive");
    return true;
  }
  const std::string url = release.file_list->url.href();
  const auto list_file = site_file_for(site, release.file_list->url);
  if (!list_file) {
    verdict.problems.emplace_back(url, "no file in the folder");
    return false;
  }
  auto checked = check_file_list(*list_file, archive_file, release, files);
  if (!checked.problems.empty()) {
    verdict.problems = std::move(checked.problems);
    return false;
  }
  verdict.facts["file_list"] = {{"url", url},
                                {"size", release.file_list->size},
                                {"sha256", release.file_list->sha256},
                                {"entries", checked.entries}};
  verdict.lines.push_back("file list: " + url + "\n  " + std::to_string(release.file_list->size) +
                          " bytes, SHA-256 matches; " + std::to_string(checked.entries) +
                          " entries, each as the archive holds it");
  return true;
}

int check(const Arguments& arguments) {
  Verdict verdict{.json = arguments.json};
  const ReleaseSettings settings{arguments.release_host, arguments.key, arguments.key_id};
  auto config = build_release_config(settings, arguments.feed, std::nullopt, std::nullopt);
  if (!config) return verdict.refuse("settings", error_text(config.error(), "release host, key or feed"));

  const auto manifest_file = site_file_for(arguments.site, config->manifest_url);
  const auto signature_file = site_file_for(arguments.site, config->signature_url);
  if (!manifest_file || !signature_file) return verdict.refuse(config->manifest_url.href(), "no file in the folder");

  auto manifest = read_document(*manifest_file, kManifestCap);
  if (!manifest) return verdict.refuse(manifest_file->string(), error_text(manifest.error()));
  auto signature = read_document(*signature_file, kSignatureCap);
  if (!signature) return verdict.refuse(signature_file->string(), error_text(signature.error()));

  auto release = read_signed_manifest(*config, *manifest, *signature);
  if (!release) {
    verdict.facts["error"] = error_code_text(release.error().kind());
    return verdict.refuse(manifest_file->string(), error_text(release.error()));
  }
  verdict.facts["manifest"] = {{"url", config->manifest_url.href()},    {"key_id", config->key_id},
                               {"version", release->version},           {"archive_url", release->archive_url.href()},
                               {"archive_size", release->archive_size}, {"archive_sha256", release->archive_sha256}};
  if (release->file_list) {
    verdict.facts["manifest"].update({{"files_url", release->file_list->url.href()},
                                      {"files_size", release->file_list->size},
                                      {"files_sha256", release->file_list->sha256}});
  }
  verdict.lines.push_back("manifest: " + config->manifest_url.href() + "\n  signed with key id " + config->key_id +
                          ", version " + release->version + ", " + std::to_string(release->archive_size) +
                          " bytes, SHA-256 " + release->archive_sha256);
  // A setup ignores such members and updates by the whole archive; a publisher means
  // something by them.
  if (!release->file_list_refusal.empty()) {
    return verdict.refuse(manifest_file->string(),
                          "the file list members cannot be used (" + release->file_list_refusal +
                              "): give files_url (beside the archive, on the release host), files_sha256 and "
                              "files_size as publish.py release writes them, or none of the three");
  }
  if (arguments.manifest_only) {
    verdict.lines.push_back("archive_url: " + release->archive_url.href());
    if (release->file_list) verdict.lines.push_back("files_url: " + release->file_list->url.href());
    return verdict.finish();
  }

  const auto archive_file = site_file_for(arguments.site, release->archive_url);
  if (!archive_file) return verdict.refuse(release->archive_url.href(), "no file in the folder");
  CheckFileStore files;
  if (auto verified = verify_archive(*archive_file, release->archive_size, release->archive_sha256, files); !verified) {
    verdict.facts["error"] = error_code_text(verified.error().kind());
    return verdict.refuse(archive_file->string(),
                          error_text(verified.error(), "the archive differs from what the manifest signs"));
  }

  const InstallLayout layout = layout_for_root("/release check");
  auto extracted = extract_archive(
      *archive_file, layout.staging_dir, files, [](SetupStage, std::uint64_t, std::uint64_t) {}, [] { return false; });
  const std::optional<SetupError> failure = extracted ? std::nullopt : std::optional<SetupError>(extracted.error());
  // The setup stops at the first problem; every entry's problem is listed after it.
  if (failure) verdict.problems.emplace_back(archive_file->string(), error_text(*failure));
  for (auto& [what, why] : archive_problems(*archive_file, failure)) {
    verdict.problems.emplace_back(archive_file->string() + ": " + what, std::move(why));
  }
  if (failure) verdict.facts["error"] = error_code_text(failure->kind());
  if (!failure && files.kind_of(layout.staging_dir / layout.app_exe.filename()) != PathKind::file) {
    verdict.problems.emplace_back(archive_file->string(),
                                  error_text(SetupError(SetupErrorKind::archive_invalid, "executable missing"),
                                             "no \"" + layout.app_exe.filename().string() + "\" at the top"));
  }
  if (!verdict.problems.empty()) return verdict.finish();

  std::uint64_t total = 0;
  for (const auto& [path, size] : files.written_files()) total += size;
  verdict.facts["archive"] = {{"url", release->archive_url.href()},
                              {"size", release->archive_size},
                              {"files", files.written_files().size()},
                              {"unpacked", total}};
  verdict.lines.push_back("archive: " + release->archive_url.href() + "\n  " + std::to_string(release->archive_size) +
                          " bytes, SHA-256 matches; " + std::to_string(files.written_files().size()) + " files, " +
                          std::to_string(total) + " bytes unpacked");
  if (!check_release_file_list(arguments.site, *release, *archive_file, files, verdict)) return verdict.finish();
  verdict.lines.push_back("accepted: the setup installs version " + release->version + " from this folder");
  return verdict.finish();
}

int check_names(bool json) {
  std::vector<std::string> names;
  std::string name;
  for (int c; (c = std::cin.get()) != EOF;) {
    if (c != '\0') {
      name.push_back(static_cast<char>(c));
      continue;
    }
    names.push_back(std::move(name));
    name.clear();
  }
  if (!name.empty()) names.push_back(std::move(name));
  Verdict verdict{.problems = name_problems(names), .json = json};
  verdict.lines.push_back(std::to_string(names.size()) + " names: every one can be installed on Windows");
  return verdict.finish();
}

int check_version(int argc, char** argv) {
  const auto version = parse_version(argv[2]);
  if (!version) {
    std::fprintf(stderr, "version \"%s\": refused: the setup reads major.minor.patch[-pre.release]\n", argv[2]);
    return 1;
  }
  if (argc == 3) return 0;
  const auto earlier = parse_version(argv[4]);
  if (!earlier) {
    std::fprintf(stderr, "version \"%s\": refused: the setup reads major.minor.patch[-pre.release]\n", argv[4]);
    return 1;
  }
  const auto order = compare_versions(*version, *earlier);
  std::printf("%s\n", order < 0 ? "older" : order == 0 ? "same" : "newer");
  return 0;
}

}  // namespace
}  // namespace setup::release_check

int main(int argc, char** argv) {
  using namespace setup::release_check;
  const std::string_view first = argc > 1 ? argv[1] : "";
  if (first == "--help" || first == "-h") {
    std::fputs(kUsage.data(), stdout);
    return 0;
  }
  if (first == "--check-version" && (argc == 3 || (argc == 5 && std::string_view(argv[3]) == "--after"))) {
    return check_version(argc, argv);
  }
  if (first == "--check-names" && (argc == 2 || (argc == 3 && std::string_view(argv[2]) == "--json"))) {
    return check_names(argc == 3);
  }
  const auto arguments = parse_arguments(argc, argv);
  if (!arguments) {
    std::fputs(kUsage.data(), stderr);
    return 2;
  }
  return check(*arguments);
}
