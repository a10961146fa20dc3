/*
 * Puts a numbered checkpoint in front of each operation that changes the disk. The store's methods
 * and the writers it hands out all call change(), so they share one sequence of numbers, and the
 * wrapped store is reached only if the callback returns without an error.
 */
#include "dev/interrupting_file_store.h"

namespace setup {
namespace {

class InterruptingWriter final : public FileWriter {
 public:
  // Owns the wrapped writer but only refers to the store, which must therefore outlive it.
  InterruptingWriter(std::unique_ptr<FileWriter> inner, InterruptingFileStore& store)
      : inner_(std::move(inner)), store_(store) {}

  Result<void> write(std::span<const std::uint8_t> block) override {
    TRY(store_.change());
    return inner_->write(block);
  }

 private:
  std::unique_ptr<FileWriter> inner_;
  InterruptingFileStore& store_;
};

}  // namespace

Result<void> InterruptingFileStore::remove_file(const std::filesystem::path& file) {
  TRY(change());
  return inner_.remove_file(file);
}

Result<void> InterruptingFileStore::remove_tree(const std::filesystem::path& folder) {
  // Counts as one change however much the folder holds, so no interruption can fall partway
  // through the removal.
  TRY(change());
  return inner_.remove_tree(folder);
}

Result<void> InterruptingFileStore::remove_empty_folder(const std::filesystem::path& folder) {
  TRY(change());
  return inner_.remove_empty_folder(folder);
}

Result<void> InterruptingFileStore::create_directories(const std::filesystem::path& folder) {
  TRY(change());
  return inner_.create_directories(folder);
}

Result<void> InterruptingFileStore::rename(const std::filesystem::path& from, const std::filesystem::path& to) {
  TRY(change());
  return inner_.rename(from, to);
}

Result<void> InterruptingFileStore::copy_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  TRY(change());
  return inner_.copy_file(from, to);
}

Result<std::unique_ptr<FileWriter>> InterruptingFileStore::open_for_writing(const std::filesystem::path& file,
                                                                            WriteMode mode) {
  // Opening has its own number, before those of the blocks: a fresh store that opens a file and
  // writes two blocks uses 1, 2 and 3.
  TRY(change());
  auto writer = TRY(inner_.open_for_writing(file, mode));
  return std::unique_ptr<FileWriter>(std::make_unique<InterruptingWriter>(std::move(writer), *this));
}

}  // namespace setup
