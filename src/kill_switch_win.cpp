/*
 * Wraps a file store so that the process is terminated just before a chosen operation reaches the
 * disk. Calls that change something (remove, create, rename, copy, open for writing) and each
 * block written advance one counter, which the store shares with the writers it hands out; size,
 * kind and reading calls pass through uncounted. The operation's number comes from an environment
 * variable.
 */
#include "kill_switch_win.h"

#include <windows.h>

#include <cstdlib>
#include <string>

#include "common/environment_win.h"

namespace setup {
namespace {

constexpr UINT kKilledExitCode = 77;

class Counter {
 public:
  explicit Counter(std::uint64_t kill_at) : kill_at_(kill_at) {}
  void tick() {
    // Counting starts at 1: with `kill_at_` 3, two operations go through and the process ends
    // before the third. A `kill_at_` of 0 is not reached by counting up. TerminateProcess runs no
    // destructors, so nothing gets tidied up on the way out.
    if (++count_ == kill_at_) ::TerminateProcess(::GetCurrentProcess(), kKilledExitCode);
  }

 private:
  std::uint64_t kill_at_;
  std::uint64_t count_ = 0;
};

class CountingWriter final : public FileWriter {
 public:
  CountingWriter(std::unique_ptr<FileWriter> inner, Counter& counter) : inner_(std::move(inner)), counter_(counter) {}
  Result<void> write(std::span<const std::uint8_t> block) override {
    counter_.tick();
    return inner_->write(block);
  }

 private:
  std::unique_ptr<FileWriter> inner_;
  // Refers to the counter inside the store, so a writer must not be used after its store is gone.
  Counter& counter_;
};

class KillSwitchFileStore final : public FileStore {
 public:
  KillSwitchFileStore(FileStore& inner, std::uint64_t kill_at) : inner_(inner), counter_(kill_at) {}

  Result<std::uint64_t> file_size(const std::filesystem::path& file) override { return inner_.file_size(file); }
  PathKind kind_of(const std::filesystem::path& path) override { return inner_.kind_of(path); }
  Result<void> remove_file(const std::filesystem::path& file) override {
    counter_.tick();
    return inner_.remove_file(file);
  }
  Result<void> remove_tree(const std::filesystem::path& folder) override {
    counter_.tick();
    return inner_.remove_tree(folder);
  }
  Result<void> create_directories(const std::filesystem::path& folder) override {
    counter_.tick();
    return inner_.create_directories(folder);
  }
  Result<void> rename(const std::filesystem::path& from, const std::filesystem::path& to) override {
    counter_.tick();
    return inner_.rename(from, to);
  }
  Result<void> copy_file(const std::filesystem::path& from, const std::filesystem::path& to) override {
    counter_.tick();
    return inner_.copy_file(from, to);
  }
  Result<std::unique_ptr<FileWriter>> open_for_writing(const std::filesystem::path& file, WriteMode mode) override {
    // Opening is an operation of its own: a file opened and written in two blocks takes three
    // ticks.
    counter_.tick();
    auto writer = inner_.open_for_writing(file, mode);
    if (!writer) return writer;
    return std::unique_ptr<FileWriter>(new CountingWriter(std::move(*writer), counter_));
  }
  Result<std::unique_ptr<ByteSource>> open_for_reading(const std::filesystem::path& file) override {
    return inner_.open_for_reading(file);
  }

 private:
  FileStore& inner_;
  Counter counter_;
};

}  // namespace

std::unique_ptr<FileStore> kill_switch_file_store(FileStore& inner, std::uint64_t kill_at) {
  return std::make_unique<KillSwitchFileStore>(inner, kill_at);
}

std::uint64_t kill_switch_from_environment() {
  const std::optional<std::string> text = environment_variable("SETUP_TEST_KILL_AT");
  if (!text || text->empty()) return 0;
  char* end = nullptr;
  const unsigned long long value = std::strtoull(text->c_str(), &end, 10);
  // The whole text must be a number: "12x" stops at the x and gives 0, the same as an unset
  // variable.
  return end != nullptr && *end == '\0' ? value : 0;
}

}  // namespace setup
