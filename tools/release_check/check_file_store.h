#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

#include "common/file_store.h"

// The file store the release check runs the setup's archive code on: it reads the
// publisher's files from disk and never changes them. What the code would write (the
// extracted files and folders) is only recorded, so a check needs no room on disk and the
// installed tree can be looked at afterwards. Recorded names compare as Windows compares
// them (the setup's comparison form: case folded), so "DATA/x" after a file "data" fails
// here as it fails on the player's disk.
namespace setup::release_check {

class CheckFileStore final : public FileStore {
 public:
  Result<std::uint64_t> file_size(const std::filesystem::path& file) override;
  PathKind kind_of(const std::filesystem::path& path) override;
  // The setup deletes an archive that fails its check so the next run starts afresh; the
  // publisher's copy is left alone.
  Result<void> remove_file(const std::filesystem::path& file) override;
  Result<void> remove_tree(const std::filesystem::path& folder) override;
  // Only the uninstall removes a folder that way.
  Result<void> remove_empty_folder(const std::filesystem::path& folder) override;
  Result<void> create_directories(const std::filesystem::path& folder) override;
  Result<void> rename(const std::filesystem::path& from, const std::filesystem::path& to) override;
  Result<void> copy_file(const std::filesystem::path& from, const std::filesystem::path& to) override;
  Result<std::unique_ptr<FileWriter>> open_for_writing(const std::filesystem::path& file, WriteMode mode) override;
  Result<std::unique_ptr<ByteSource>> open_for_reading(const std::filesystem::path& file) override;
  bool same_file(const std::filesystem::path& a, const std::filesystem::path& b) override;

  // The bytes written to each file, by the path's comparison form.
  const std::map<std::string, std::uint64_t>& written_files() const { return files_; }

 private:
  std::map<std::string, std::uint64_t> files_;
  std::map<std::string, bool> folders_;
};

}  // namespace setup::release_check
