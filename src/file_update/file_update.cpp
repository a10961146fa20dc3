#include "file_update/file_update.h"

#include <map>
#include <optional>
#include <vector>

#include "common/utf.h"
#include "download/http_status.h"
#include "file_update/range_body.h"
#include "file_update/update_plan.h"

namespace setup {
namespace {

constexpr std::size_t kCopyBlockSize = 262144;

// Where a file of the tree comes from.
enum class Origin : std::uint8_t {
  installed,  // copied from its installed copy in the first pass, if the digest agrees
  kept,       // a kept entry of an earlier run, hashed in the first pass
  fetched,    // an entry to fetch
};

struct Work {
  const ListedEntry* entry;
  Origin origin;
  bool staged = false;
};

// Where the entry of these bytes is kept between runs.
std::filesystem::path kept_entry_path(const FileUpdate& update, const Sha256::Digest& digest) {
  return update.kept_dir / path_from_text(to_hex(digest));
}

std::unexpected<SetupError> differs(const ListedEntry& entry, std::string what) {
  return fail(SetupErrorKind::archive_invalid, "entry \"" + entry.name + "\" " + std::move(what));
}

Result<FileList> fetch_list(const FileUpdate& update, ReleaseFiles& release, const FileListLimits& limits) {
  const auto bytes = TRY(release.fetch_file_list(static_cast<std::size_t>(update.list_size)));
  if (bytes.size() != update.list_size) return fail(SetupErrorKind::size_mismatch, "file list");
  if (to_hex(sha256(bytes)) != update.list_sha256) return fail(SetupErrorKind::hash_mismatch, "file list");
  return read_file_list(bytes, update.archive_size, update.archive_sha256, limits);
}

// Reads files block by block, hashing them and, where asked, writing a copy; every block
// counts towards one reported stage.
class Copier {
 public:
  Copier(FileStore& files, const ReportFn& report, const StopFn& stop_requested)
      : files_(files), report_(report), stop_requested_(stop_requested), buffer_(kCopyBlockSize) {}

  void start(SetupStage stage, std::uint64_t total) {
    stage_ = stage;
    done_ = 0;
    total_ = total;
    report_(stage_, done_, total_);
  }

  // The digest of `from`'s bytes, written to `to` as well when given.
  Result<Sha256::Digest> hash(const std::filesystem::path& from, const std::filesystem::path* to = nullptr) {
    auto source = TRY(files_.open_for_reading(from));
    std::unique_ptr<FileWriter> copy;
    if (to) copy = TRY(files_.open_for_writing(*to, WriteMode::truncate));
    Sha256 hash;
    for (std::uint64_t offset = 0;;) {
      if (stop_requested_()) return fail(SetupErrorKind::cancelled);
      const auto count = TRY(source->read_at(offset, buffer_));
      if (count == 0) break;
      const auto block = std::span(buffer_).first(count);
      hash.update(block);
      if (copy) TRY(copy->write(block));
      offset += count;
      done_ += count;
      report_(stage_, done_, total_);
    }
    return hash.finish();
  }

  std::vector<std::uint8_t>& buffer() { return buffer_; }

 private:
  FileStore& files_;
  const ReportFn& report_;
  const StopFn& stop_requested_;
  std::vector<std::uint8_t> buffer_;
  SetupStage stage_ = SetupStage::verifying;
  std::uint64_t done_ = 0;
  std::uint64_t total_ = 0;
};

// Fetches, checks and keeps the entries of one range, in the order of their offsets.
class EntryKeeper {
 public:
  EntryKeeper(const FileUpdate& update, ReleaseFiles& release, FileStore& files, std::vector<std::uint8_t>& buffer,
              RangeBody::Progress progress)
      : update_(update), release_(release), files_(files), buffer_(buffer), progress_(progress) {}

  Result<void> fetch(const FetchRange& range) {
    const RangeAnswer answer = TRY(release_.send_range(range.first, range.last));
    if (answer.status != 206) {
      return fail(SetupErrorKind::network, "range answered with status " + std::to_string(answer.status));
    }
    if (!content_range_is(answer.content_range, range.first, range.last, update_.archive_size)) {
      return fail(SetupErrorKind::network, "range answered with Content-Range \"" + answer.content_range.value_or("") +
                                               "\" for bytes " + std::to_string(range.first) + "-" +
                                               std::to_string(range.last));
    }
    RangeBody body(release_, range.first, range.last, update_.archive_size, progress_);
    for (const ListedEntry* entry : range.entries) TRY(keep(body, *entry));
    return body.finish();
  }

 private:
  // The local header must be the listed entry's; its data is inflated into a partial file,
  // which takes the digest's name only once size and SHA-256 are the listed ones.
  Result<void> keep(RangeBody& body, const ListedEntry& entry) {
    const LocalHeader header = TRY(read_local_header(body, entry.offset));
    if (header.name != entry.name) return differs(entry, "has another name in its local header");
    if (header.method != entry.method) return differs(entry, "has another method in its local header");
    if (header.size > entry.span) return differs(entry, "has a local header longer than its span");
    const ZipEntryData data{entry.offset + header.size, entry.span - header.size};
    auto reader = TRY(open_entry_data(body, header, data, entry.size));

    const std::filesystem::path kept = kept_entry_path(update_, entry.sha256);
    const std::filesystem::path partial = update_.kept_dir / path_from_text(to_hex(entry.sha256) + ".partial");
    auto written = inflate_into(reader, partial);
    if (written && *written != entry.sha256) {
      written = fail(SetupErrorKind::hash_mismatch, "entry \"" + entry.name + "\"");
    }
    if (!written) {
      (void)files_.remove_file(partial);  // written again from its start either way
      return std::unexpected(written.error());
    }
    return files_.rename(partial, kept);
  }

  Result<Sha256::Digest> inflate_into(ZipEntryReader& reader, const std::filesystem::path& file_name) {
    auto file = TRY(files_.open_for_writing(file_name, WriteMode::truncate));
    Sha256 hash;
    while (true) {
      const std::size_t count = TRY(reader.read(buffer_));
      if (count == 0) return hash.finish();
      hash.update(std::span(buffer_).first(count));
      TRY(file->write(std::span(buffer_).first(count)));
    }
  }

  const FileUpdate& update_;
  ReleaseFiles& release_;
  FileStore& files_;
  std::vector<std::uint8_t>& buffer_;
  RangeBody::Progress progress_;
};

// The digest of no bytes at all.
bool is_empty_digest(const Sha256::Digest& digest) { return digest == Sha256().finish(); }

// The staging folder filled in the order stage_by_files describes, one step a method.
class StagingBuilder {
 public:
  StagingBuilder(const FileUpdate& update, ReleaseFiles& release, FileStore& files, const ReportFn& report,
                 const StopFn& stop_requested)
      : update_(update),
        release_(release),
        files_(files),
        report_(report),
        stop_requested_(stop_requested),
        copier_(files, report, stop_requested) {}

  // Makes the folders and the empty files, and decides from names and sizes alone where
  // every other file may come from.
  Result<void> plan(const FileList& list) {
    for (const ListedEntry& entry : list.entries) {
      const std::filesystem::path relative = relative_path(entry);
      const std::filesystem::path staged = update_.staging_dir / relative;
      if (entry.is_directory()) {
        TRY(files_.create_directories(staged));
        continue;
      }
      TRY(files_.create_directories(staged.parent_path()));
      if (entry.size == 0) {
        if (!is_empty_digest(entry.sha256)) return differs(entry, "is empty but its digest is not");
        TRY(files_.open_for_writing(staged, WriteMode::truncate));
        continue;
      }
      Origin origin = Origin::fetched;
      if (has_size(kept_entry_path(update_, entry.sha256), entry.size)) {
        origin = Origin::kept;
      } else if (has_size(update_.app_dir / relative, entry.size)) {
        origin = Origin::installed;
      }
      if (origin != Origin::fetched) first_pass_bytes_ += entry.size;
      work_.push_back({&entry, origin});
    }
    return {};
  }

  // What is on disk is read once and kept where its digest is the listed one: an installed
  // copy lands in the staging folder on the way. Either then serves every file of its digest.
  Result<void> keep_what_is_on_disk() {
    copier_.start(SetupStage::verifying, first_pass_bytes_);
    for (Work& item : work_) {
      const ListedEntry& entry = *item.entry;
      if (item.origin == Origin::kept) {
        const std::filesystem::path kept = kept_entry_path(update_, entry.sha256);
        if (TRY(copier_.hash(kept)) == entry.sha256) {
          sources_.emplace(entry.sha256, nullptr);
          continue;
        }
        TRY(files_.remove_file(kept));
      } else if (item.origin == Origin::installed) {
        const std::filesystem::path relative = relative_path(entry);
        const std::filesystem::path staged = update_.staging_dir / relative;
        if (TRY(copier_.hash(update_.app_dir / relative, &staged)) == entry.sha256) {
          item.staged = true;
          sources_.emplace(entry.sha256, &entry);
          continue;
        }
      }
      item.origin = Origin::fetched;
    }
    return {};
  }

  // The entries no file on disk can give, one per digest, fetched and kept.
  Result<void> fetch_the_rest() {
    std::map<Sha256::Digest, const ListedEntry*> needed;
    for (const Work& item : work_) {
      if (!item.staged && !sources_.contains(item.entry->sha256)) needed.emplace(item.entry->sha256, item.entry);
    }
    std::vector<const ListedEntry*> entries;
    for (const auto& [digest, entry] : needed) entries.push_back(entry);
    const std::vector<FetchRange> ranges = plan_ranges(std::move(entries));

    std::uint64_t planned = 0;
    for (const FetchRange& range : ranges) planned += range.length();
    std::uint64_t received = 0;
    report_(SetupStage::downloading, 0, planned);
    EntryKeeper keeper(update_, release_, files_, copier_.buffer(), {received, planned, report_, stop_requested_});
    for (const FetchRange& range : ranges) TRY(keeper.fetch(range));
    for (const auto& [digest, entry] : needed) sources_.emplace(digest, nullptr);
    return {};
  }

  // Every file not yet in the staging folder, copied from a source of its digest and hashed
  // again on the way.
  Result<void> copy_the_rest() {
    std::uint64_t bytes = 0;
    for (const Work& item : work_) {
      if (!item.staged) bytes += item.entry->size;
    }
    copier_.start(SetupStage::extracting, bytes);
    for (const Work& item : work_) {
      if (item.staged) continue;
      const ListedEntry& entry = *item.entry;
      const std::filesystem::path staged = update_.staging_dir / relative_path(entry);
      if (TRY(copier_.hash(source_of(entry.sha256), &staged)) != entry.sha256) {
        return differs(entry, "changed on disk while it was copied");
      }
    }
    return {};
  }

 private:
  // A kept entry, or the staged copy of an installed file.
  std::filesystem::path source_of(const Sha256::Digest& digest) const {
    const ListedEntry* staged = sources_.at(digest);
    return staged ? update_.staging_dir / relative_path(*staged) : kept_entry_path(update_, digest);
  }

  bool has_size(const std::filesystem::path& file, std::uint64_t size) {
    return files_.kind_of(file) == PathKind::file && files_.file_size(file).value_or(0) == size;
  }

  const FileUpdate& update_;
  ReleaseFiles& release_;
  FileStore& files_;
  const ReportFn& report_;
  const StopFn& stop_requested_;
  Copier copier_;
  std::vector<Work> work_;
  std::uint64_t first_pass_bytes_ = 0;
  // By digest, the file on disk that holds those bytes: the staged copy of this entry, or
  // the kept entry (nullptr). Paths are made when needed: a list of 20,000 long names would
  // otherwise hold them all twice.
  std::map<Sha256::Digest, const ListedEntry*> sources_;
};

}  // namespace

Result<void> stage_by_files(const FileUpdate& update, ReleaseFiles& release, FileStore& files, const ReportFn& report,
                            const StopFn& stop_requested, const FileListLimits& limits) {
  report(SetupStage::verifying, 0, 0);
  const FileList list = TRY(fetch_list(update, release, limits));
  TRY(check_names_apart(list));

  if (files.exists(update.staging_dir)) TRY(files.remove_tree(update.staging_dir));
  TRY(files.create_directories(update.staging_dir));
  TRY(files.create_directories(update.kept_dir));

  StagingBuilder staging(update, release, files, report, stop_requested);
  TRY(staging.plan(list));
  TRY(staging.keep_what_is_on_disk());
  TRY(staging.fetch_the_rest());
  return staging.copy_the_rest();
}

}  // namespace setup
