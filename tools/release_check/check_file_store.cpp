/*
 * Reads sizes and contents from the disk, while writes and new folders go into two in-memory maps
 * keyed by each path's comparison form. A writer adds block lengths straight into its file's map
 * entry, so the totals are current once a write returns. Each map is checked before the other
 * gains a name, which keeps one name from being both file and folder.
 */
#include "check_file_store.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <system_error>

#include "common/custom_directories.h"

namespace setup::release_check {
namespace {

std::unexpected<SetupError> file_error(const std::filesystem::path& path, const std::string& what) {
  return fail(SetupErrorKind::file_system, path.string() + ": " + what);
}

class FileSource final : public ByteSource {
 public:
  FileSource(std::FILE* file, std::uint64_t size) : file_(file), size_(size) {}
  ~FileSource() override { std::fclose(file_); }
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;

  std::uint64_t size() const override { return size_; }

  Result<std::size_t> read_at(std::uint64_t offset, std::span<std::uint8_t> buffer) override {
    // Each read seeks first, so calls may come in any order, whatever position the last one left.
    if (::fseeko(file_, static_cast<off_t>(offset), SEEK_SET) != 0) {
      return fail(SetupErrorKind::file_system, std::strerror(errno));
    }
    const std::size_t count = std::fread(buffer.data(), 1, buffer.size(), file_);
    // A short count alone is not an error: with 10 bytes left, a 16-byte request returns 10, and
    // at the end it returns 0.
    if (count < buffer.size() && std::ferror(file_)) return fail(SetupErrorKind::file_system, std::strerror(errno));
    return count;
  }

 private:
  std::FILE* file_;
  std::uint64_t size_;
};

// Counts what the extraction writes and keeps none of it.
class CountingWriter final : public FileWriter {
 public:
  // Points into the store's map. Map nodes stay put as other files are added, but the pointer dies
  // with this file's entry or the store, so neither may go while the writer is in use.
  explicit CountingWriter(std::uint64_t& count) : count_(&count) {}
  Result<void> write(std::span<const std::uint8_t> block) override {
    *count_ += block.size();
    return {};
  }

 private:
  std::uint64_t* count_;
};

}  // namespace

Result<std::uint64_t> CheckFileStore::file_size(const std::filesystem::path& file) {
  std::error_code error;
  const std::uint64_t size = std::filesystem::file_size(file, error);
  if (error) return file_error(file, error.message());
  return size;
}

PathKind CheckFileStore::kind_of(const std::filesystem::path& path) {
  const std::string key = comparison_form(path);
  if (files_.contains(key)) return PathKind::file;
  if (folders_.contains(key)) return PathKind::directory;
  std::error_code error;
  // symlink_status does not follow links, so a link on disk counts as a file even when it leads to
  // a folder.
  const auto status = std::filesystem::symlink_status(path, error);
  if (error || !std::filesystem::exists(status)) return PathKind::missing;
  return std::filesystem::is_directory(status) ? PathKind::directory : PathKind::file;
}

Result<void> CheckFileStore::remove_file(const std::filesystem::path& file) {
  files_.erase(comparison_form(file));
  return {};
}

Result<void> CheckFileStore::remove_tree(const std::filesystem::path& folder) {
  const std::string key = comparison_form(folder);
  // The added backslash keeps siblings apart: removing "data" also takes what lies inside it but
  // leaves "data2".
  const auto inside = [&](const auto& item) { return item.first == key || item.first.starts_with(key + '\\'); };
  std::erase_if(files_, inside);
  std::erase_if(folders_, inside);
  return {};
}

Result<void> CheckFileStore::remove_empty_folder(const std::filesystem::path& folder) {
  return std::unexpected(file_error(folder, "the release check removes no folder by itself"));
}

Result<void> CheckFileStore::create_directories(const std::filesystem::path& folder) {
  // Walks from the folder up through its parents, so "a/b/c" records three names. A root path is
  // its own parent, so the loop has to stop there; a relative path ends at the empty one.
  for (std::filesystem::path part = folder; !part.empty() && part != part.root_path(); part = part.parent_path()) {
    const std::string key = comparison_form(part);
    if (files_.contains(key)) return file_error(part, "a file of that name was extracted");
    folders_[key] = true;
  }
  return {};
}

Result<void> CheckFileStore::rename(const std::filesystem::path& from, const std::filesystem::path&) {
  return file_error(from, "the release check renames nothing");
}

Result<void> CheckFileStore::copy_file(const std::filesystem::path& from, const std::filesystem::path&) {
  return file_error(from, "the release check copies nothing");
}

Result<std::unique_ptr<FileWriter>> CheckFileStore::open_for_writing(const std::filesystem::path& file,
                                                                     WriteMode mode) {
  const std::string key = comparison_form(file);
  if (folders_.contains(key)) return file_error(file, "a folder of that name was extracted");
  // Indexing creates a missing entry at 0, so a file that gets no bytes is still recorded.
  // Reopening one that holds 10 counts on from 10 unless the mode truncates.
  std::uint64_t& count = files_[key];
  if (mode == WriteMode::truncate) count = 0;
  return std::make_unique<CountingWriter>(count);
}

Result<std::unique_ptr<ByteSource>> CheckFileStore::open_for_reading(const std::filesystem::path& file) {
  auto size = TRY(file_size(file));
  std::FILE* handle = std::fopen(file.c_str(), "rb");
  if (handle == nullptr) return file_error(file, std::strerror(errno));
  return std::make_unique<FileSource>(handle, size);
}

// The extracted tree exists only as names here, so a name has no other spelling than the
// ones its comparison form already joins.
bool CheckFileStore::same_file(const std::filesystem::path& a, const std::filesystem::path& b) {
  return comparison_form(a) == comparison_form(b);
}

}  // namespace setup::release_check
