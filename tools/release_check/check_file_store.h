#pragma once

#include <cstdint>
#include <filesystem>
#include <map>

#include "common/file_store.h"

// The file store the release check runs the setup's archive code on: it reads the
// publisher's files from disk and never changes them. What the code would write (the
// extracted files and folders) is only recorded, so a check needs no room on disk and the
// installed tree can be looked at afterwards.
namespace setup::release_check {

class CheckFileStore final : public FileStore {
 public:
  Result<std::uint64_t> file_size(const std::filesystem::path& file) override;
  PathKind kind_of(const std::filesystem::path& path) override;
  // The setup deletes an archive that fails its check so the next run starts afresh; the
  // publisher's copy is left alone.
  Result<void> remove_file(const std::filesystem::path& file) override;
  Result<void> remove_tree(const std::filesystem::path& folder) override;
  Result<void> create_directories(const std::filesystem::path& folder) override;
  Result<void> rename(const std::filesystem::path& from, const std::filesystem::path& to) override;
  Result<void> copy_file(const std::filesystem::path& from, const std::filesystem::path& to) override;
  Result<std::unique_ptr<FileWriter>> open_for_writing(const std::filesystem::path& file, WriteMode mode) override;
  Result<std::unique_ptr<ByteSource>> open_for_reading(const std::filesystem::path& file) override;

  // The bytes written to each file, by path.
  const std::map<std::filesystem::path, std::uint64_t>& written_files() const { return files_; }

 private:
  std::map<std::filesystem::path, std::uint64_t> files_;
  std::map<std::filesystem::path, bool> folders_;
};

}  // namespace setup::release_check
