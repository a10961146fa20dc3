#pragma once

#include "common/file_store.h"

namespace setup {

// The file store of the product: Win32 calls on extended-length paths, files opened with
// full sharing (others may read, write or delete them meanwhile), nothing flushed
// explicitly. Recursive removal never follows a junction or symbolic link.
class WinFileStore final : public FileStore {
 public:
  Result<std::uint64_t> file_size(const std::filesystem::path& file) override;
  bool exists(const std::filesystem::path& path) override;
  Result<void> remove_file(const std::filesystem::path& file) override;
  Result<void> remove_tree(const std::filesystem::path& folder) override;
  Result<void> create_directories(const std::filesystem::path& folder) override;
  Result<std::unique_ptr<FileWriter>> open_for_writing(const std::filesystem::path& file, WriteMode mode) override;
  Result<std::unique_ptr<ByteSource>> open_for_reading(const std::filesystem::path& file) override;
};

}  // namespace setup
