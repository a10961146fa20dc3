#pragma once

#include "common/file_store.h"

namespace setup {

// The file store of the product: Win32 calls on extended-length paths, files opened with
// full sharing (others may read, write or delete them meanwhile), nothing flushed
// explicitly. Recursive removal never follows a junction or symbolic link.
class WinFileStore final : public FileStore {
 public:
  Result<std::uint64_t> file_size(const std::filesystem::path& file) override;
  PathKind kind_of(const std::filesystem::path& path) override;
  Result<void> remove_file(const std::filesystem::path& file) override;
  Result<void> remove_tree(const std::filesystem::path& folder) override;
  Result<void> remove_empty_folder(const std::filesystem::path& folder) override;
  Result<void> create_directories(const std::filesystem::path& folder) override;
  // MoveFileExW replacing the target; when that is denied, a rename on a handle of the
  // source with POSIX semantics, which also replaces a target that others hold open.
  Result<void> rename(const std::filesystem::path& from, const std::filesystem::path& to) override;
  Result<void> copy_file(const std::filesystem::path& from, const std::filesystem::path& to) override;
  Result<std::unique_ptr<FileWriter>> open_for_writing(const std::filesystem::path& file, WriteMode mode) override;
  Result<std::unique_ptr<ByteSource>> open_for_reading(const std::filesystem::path& file) override;
  // The volume serial number and file index of GetFileInformationByHandle.
  bool same_file(const std::filesystem::path& a, const std::filesystem::path& b) override;
};

}  // namespace setup
