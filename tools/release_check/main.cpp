// release_check: judges a published release folder with the setup's own code, step by step
// as a run of the setup would: the manifest and its signature as fetched, the address
// policy, the archive's size and SHA-256, then the extraction (every entry read, its name,
// links, the count and size limits) and the client executable at the top. Nothing in the
// folder is changed and nothing is written to disk.
//
// release_check --site DIR --release-host HOST --key BASE64 --key-id ID [--feed URL]
//               [--manifest-only]
//
// DIR is laid out as the web server's root: the manifest is DIR/patches/platform/win-x64/
// latest.json, or the folder the feed names. With --manifest-only the archive is not
// looked for and its resolved address is printed ("archive_url: ..."), for a caller that
// fetches it from a server first. Exit status: 0 accepted, 1 refused, 2 bad arguments.
//
// release_check --check-version TEXT
//
// Says whether the setup reads TEXT as a release version, before an archive is made for it.

#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "archive/entry_path.h"
#include "archive/extraction.h"
#include "archive/zip_reader.h"
#include "check_file_store.h"
#include "common/install_layout.h"
#include "download/archive_download.h"
#include "pipeline/release_config.h"
#include "pipeline/release_manifest.h"
#include "pipeline/version.h"
#include "site_paths.h"

namespace setup::release_check {
namespace {

struct Arguments {
  std::filesystem::path site;
  std::string release_host;
  std::string key;
  std::string key_id;
  std::optional<std::string> feed;
  bool manifest_only = false;
};

std::optional<Arguments> parse_arguments(int argc, char** argv) {
  Arguments arguments;
  std::map<std::string_view, std::string*> valued = {
      {"--release-host", &arguments.release_host}, {"--key", &arguments.key}, {"--key-id", &arguments.key_id}};
  bool have_site = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view name = argv[i];
    if (name == "--manifest-only") {
      arguments.manifest_only = true;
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

int refuse(const std::string& what, const SetupError& error, std::string_view why = {}) {
  std::string line = what + ": refused: " + std::string(error_code_text(error.kind()));
  if (!error.detail().empty()) line += " (" + error.detail() + ")";
  if (!why.empty()) line += ": " + std::string(why);
  std::fprintf(stderr, "%s\n", line.c_str());
  return 1;
}

int refuse(const std::string& what, std::string_view why) {
  std::fprintf(stderr, "%s: refused: %.*s\n", what.c_str(), static_cast<int>(why.size()), why.data());
  return 1;
}

// A document as the setup fetches it: at most `cap` bytes, more is a refusal.
Result<std::vector<std::uint8_t>> read_document(const std::filesystem::path& file, std::size_t cap) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return fail(SetupErrorKind::network, "missing (the server would answer 404)");
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.size() > cap) return fail(SetupErrorKind::manifest_invalid, "size");
  return bytes;
}

// Why the setup's extraction refuses the archive, named by entry where an entry is at fault.
std::string extraction_refusal_reason(const std::filesystem::path& archive, const SetupError& error) {
  const ExtractionLimits limits;
  CheckFileStore files;
  auto source = files.open_for_reading(archive);
  if (!source) return {};
  auto reader = ZipReader::open(**source);
  if (!reader) return {};
  const auto& entries = reader->entries();
  if (error.kind() == SetupErrorKind::archive_too_large) {
    std::uint64_t total = 0;
    for (const ZipEntry& entry : entries) total += entry.uncompressed_size;
    return std::to_string(entries.size()) + " entries (at most " + std::to_string(limits.max_entries) + "), " +
           std::to_string(total) + " bytes unpacked (at most " + std::to_string(limits.max_total_bytes) + ")";
  }
  for (const ZipEntry& entry : entries) {
    if (is_symbolic_link_entry(entry.host_system, entry.external_attributes)) {
      return "entry \"" + entry.name + "\" is a symbolic link";
    }
    if (!entry_relative_path(entry.name)) return "entry name \"" + entry.name + "\" is not allowed";
    if (error.kind() == SetupErrorKind::archive_invalid) {
      if (auto data = reader->open_entry(entry); !data) return "entry \"" + entry.name + "\": " + data.error().detail();
    }
  }
  return {};
}

int check(const Arguments& arguments) {
  const ReleaseSettings settings{arguments.release_host, arguments.key, arguments.key_id};
  auto config = build_release_config(settings, arguments.feed, std::nullopt, std::nullopt);
  if (!config) return refuse("settings", config.error(), "release host, key or feed");

  const auto manifest_file = site_file_for(arguments.site, config->manifest_url);
  const auto signature_file = site_file_for(arguments.site, config->signature_url);
  if (!manifest_file || !signature_file) return refuse(config->manifest_url.href(), "no file in the folder");

  auto manifest = read_document(*manifest_file, kManifestCap);
  if (!manifest) return refuse(manifest_file->string(), manifest.error());
  auto signature = read_document(*signature_file, kSignatureCap);
  if (!signature) return refuse(signature_file->string(), signature.error());

  auto release = read_signed_manifest(*config, *manifest, *signature);
  if (!release) return refuse(manifest_file->string(), release.error());
  std::printf("manifest: %s\n  signed with key id %s, version %s, %llu bytes, SHA-256 %s\n",
              config->manifest_url.href().c_str(), config->key_id.c_str(), release->version.c_str(),
              static_cast<unsigned long long>(release->archive_size), release->archive_sha256.c_str());
  if (arguments.manifest_only) {
    std::printf("archive_url: %s\n", release->archive_url.href().c_str());
    return 0;
  }

  const auto archive_file = site_file_for(arguments.site, release->archive_url);
  if (!archive_file) return refuse(release->archive_url.href(), "no file in the folder");
  CheckFileStore files;
  if (auto verified = verify_archive(*archive_file, release->archive_size, release->archive_sha256, files); !verified) {
    return refuse(archive_file->string(), verified.error(), "the archive differs from what the manifest signs");
  }

  const InstallLayout layout = layout_for_root("/release check");
  auto extracted = extract_archive(
      *archive_file, layout.staging_dir, files, [](SetupStage, std::uint64_t, std::uint64_t) {}, [] { return false; });
  if (!extracted) {
    return refuse(archive_file->string(), extracted.error(),
                  extraction_refusal_reason(*archive_file, extracted.error()));
  }
  if (files.kind_of(layout.staging_dir / layout.app_exe.filename()) != PathKind::file) {
    return refuse(archive_file->string(), SetupError(SetupErrorKind::archive_invalid, "executable missing"),
                  "no \"" + layout.app_exe.filename().string() + "\" at the top of the archive");
  }

  std::uint64_t total = 0;
  for (const auto& [path, size] : files.written_files()) total += size;
  std::printf("archive: %s\n  %llu bytes, SHA-256 matches; %zu files, %llu bytes unpacked\n",
              release->archive_url.href().c_str(), static_cast<unsigned long long>(release->archive_size),
              files.written_files().size(), static_cast<unsigned long long>(total));
  std::printf("accepted: the setup installs version %s from this folder\n", release->version.c_str());
  return 0;
}

}  // namespace
}  // namespace setup::release_check

int main(int argc, char** argv) {
  if (argc == 3 && std::string_view(argv[1]) == "--check-version") {
    if (setup::parse_version(argv[2])) return 0;
    std::fprintf(stderr, "version \"%s\": refused: the setup reads major.minor.patch[-pre.release]\n", argv[2]);
    return 1;
  }
  const auto arguments = setup::release_check::parse_arguments(argc, argv);
  if (!arguments) {
    std::fprintf(stderr,
                 "usage: release_check --site DIR --release-host HOST --key BASE64 --key-id ID [--feed URL] "
                 "[--manifest-only]\n");
    return 2;
  }
  return setup::release_check::check(*arguments);
}
