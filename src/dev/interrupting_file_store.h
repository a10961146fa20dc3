#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "common/file_store.h"

namespace setup {

// Forwards to another file store and, before each operation that changes the disk (each
// block written counting as one), asks `interrupt` with that change's number, from 1.
// The development twin's kill switch ends the process there, the way a crash or a power
// cut could strike anywhere; unit tests return an error, which the operation then
// returns without running, or throw.
class InterruptingFileStore final : public FileStore {
 public:
  using Interrupt = std::function<Result<void>(std::uint64_t change)>;

  InterruptingFileStore(FileStore& inner, Interrupt interrupt) : inner_(inner), interrupt_(std::move(interrupt)) {}

  // The changes asked about so far.
  std::uint64_t changes() const { return changes_; }

  Result<std::uint64_t> file_size(const std::filesystem::path& file) override { return inner_.file_size(file); }
  PathKind kind_of(const std::filesystem::path& path) override { return inner_.kind_of(path); }
  Result<void> remove_file(const std::filesystem::path& file) override;
  Result<void> remove_tree(const std::filesystem::path& folder) override;
  Result<void> remove_empty_folder(const std::filesystem::path& folder) override;
  Result<void> create_directories(const std::filesystem::path& folder) override;
  Result<void> rename(const std::filesystem::path& from, const std::filesystem::path& to) override;
  Result<void> copy_file(const std::filesystem::path& from, const std::filesystem::path& to) override;
  Result<std::unique_ptr<FileWriter>> open_for_writing(const std::filesystem::path& file, WriteMode mode) override;
  Result<std::unique_ptr<ByteSource>> open_for_reading(const std::filesystem::path& file) override {
    return inner_.open_for_reading(file);
  }
  bool same_file(const std::filesystem::path& a, const std::filesystem::path& b) override {
    return inner_.same_file(a, b);
  }

  // Asks about the next change; used by the writers this store hands out.
  Result<void> change() { return interrupt_(++changes_); }

 private:
  FileStore& inner_;
  Interrupt interrupt_;
  std::uint64_t changes_ = 0;
};

}  // namespace setup
