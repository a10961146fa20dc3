#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>

#include "common/setup_error.h"

// The file operations the install transaction is made of, as an interface: the download,
// verification and extraction rules are decided in portable code against it, and the
// Windows implementation (file_store_win.h) carries them out with long paths.
namespace setup {

// Random access to the bytes of a file or of memory. Readers ask for large blocks only
// (directory chunks, 64 KiB or 256 KiB of data), so one virtual call per block costs nothing.
class ByteSource {
 public:
  virtual ~ByteSource() = default;

  virtual std::uint64_t size() const = 0;
  // Reads up to buffer.size() bytes at `offset`; fewer only where the source ends.
  virtual Result<std::size_t> read_at(std::uint64_t offset, std::span<std::uint8_t> buffer) = 0;
};

// Bytes already in memory; the caller keeps them alive.
class MemorySource final : public ByteSource {
 public:
  explicit MemorySource(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  std::uint64_t size() const override { return bytes_.size(); }
  Result<std::size_t> read_at(std::uint64_t offset, std::span<std::uint8_t> buffer) override;

 private:
  std::span<const std::uint8_t> bytes_;
};

// A file open for writing; closed when destroyed.
class FileWriter {
 public:
  virtual ~FileWriter() = default;
  // Writes the whole block or fails with file_system.
  virtual Result<void> write(std::span<const std::uint8_t> block) = 0;
};

enum class PathKind : std::uint8_t { missing, file, directory };

enum class WriteMode : std::uint8_t {
  append,    // created when absent, written at its end
  truncate,  // created when absent, emptied when present
};

// Every failure is file_system with the category text of the system's error.
class FileStore {
 public:
  virtual ~FileStore() = default;

  // The length of a file, or why its metadata cannot be read.
  virtual Result<std::uint64_t> file_size(const std::filesystem::path& file) = 0;
  // What the name stands for, a link counting as what it is itself; missing when its
  // metadata cannot be read.
  virtual PathKind kind_of(const std::filesystem::path& path) = 0;
  bool exists(const std::filesystem::path& path) { return kind_of(path) != PathKind::missing; }
  virtual Result<void> remove_file(const std::filesystem::path& file) = 0;
  // Removes a folder and everything in it. A junction or symbolic link met inside is
  // removed as a link: what it points to is never entered nor touched.
  virtual Result<void> remove_tree(const std::filesystem::path& folder) = 0;
  // Removes a folder only while nothing is in it (a link to a folder goes as itself); a
  // folder that holds something stays and is file_system.
  virtual Result<void> remove_empty_folder(const std::filesystem::path& folder) = 0;
  // Creates the folder with its missing parents; an existing folder is fine.
  virtual Result<void> create_directories(const std::filesystem::path& folder) = 0;
  // Renames a file or a whole folder on one volume, replacing a file of the new name.
  virtual Result<void> rename(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
  // Copies a file, overwriting one of the target's name.
  virtual Result<void> copy_file(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
  virtual Result<std::unique_ptr<FileWriter>> open_for_writing(const std::filesystem::path& file, WriteMode mode) = 0;
  virtual Result<std::unique_ptr<ByteSource>> open_for_reading(const std::filesystem::path& file) = 0;
  // Whether both names lead to one file or folder (one volume, one file index), links
  // followed; false when either cannot be opened. It tells what no path comparison can: an
  // 8.3 short name, another spelling of the same folder. Pure: a default through the
  // standard library would link its whole file-system layer into the exe.
  virtual bool same_file(const std::filesystem::path& a, const std::filesystem::path& b) = 0;
};

// Whether `child` lies strictly inside `parent`: by the path rule (is_inside), or because
// one of the folders its path passes through is `parent` itself on disk.
bool is_inside_on_disk(FileStore& files, const std::filesystem::path& child, const std::filesystem::path& parent);

}  // namespace setup
