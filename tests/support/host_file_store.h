/*
 * Implements the FileStore interface with the C++ file system library and C streams, with a few
 * Windows calls where the library behaves differently. Path operations collect an error code and
 * pass it through checked, so failures come back as results and not as exceptions. The two open
 * methods hand out a Writer or a Reader that owns its stream and closes it when destroyed. The
 * free functions at the top hide the platform differences in opening, seeking and telling.
 */
#pragma once

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "common/file_store.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace setup::test {

// Windows paths are wide strings, so the wide open call is used and the mode is widened character
// by character, which is correct for ASCII modes such as "rb".
inline std::FILE* open_c_file(const std::filesystem::path& file, const char* mode) {
#ifdef _WIN32
  const std::string narrow(mode);
  return ::_wfopen(file.c_str(), std::wstring(narrow.begin(), narrow.end()).c_str());
#else
  return std::fopen(file.c_str(), mode);
#endif
}

// A long has 32 bits on Windows, so plain fseek could not reach offsets from 2 GB on; these
// variants take 64-bit offsets.
inline int seek_c_file(std::FILE* file, std::uint64_t offset, int origin) {
#ifdef _WIN32
  return ::_fseeki64(file, static_cast<long long>(offset), origin);
#else
  return ::fseeko(file, static_cast<off_t>(offset), origin);
#endif
}

inline std::uint64_t c_file_position(std::FILE* file) {
#ifdef _WIN32
  return static_cast<std::uint64_t>(::_ftelli64(file));
#else
  return static_cast<std::uint64_t>(::ftello(file));
#endif
}

// The file store over the standard library, for portable tests of the rules that run on
// top of it. Failures carry the standard library's message as their detail.
class HostFileStore : public FileStore {
 public:
  Result<std::uint64_t> file_size(const std::filesystem::path& file) override {
    std::error_code error;
    const auto size = std::filesystem::file_size(file, error);
    if (error) return fail(SetupErrorKind::file_system, error.message());
    return size;
  }
  PathKind kind_of(const std::filesystem::path& path) override {
    std::error_code error;
    // symlink_status looks at the link itself: a link to a folder counts as a file, and so does a
    // link whose target is gone. A path that cannot be examined counts as missing.
    const auto status = std::filesystem::symlink_status(path, error);
    if (error || !std::filesystem::exists(status)) return PathKind::missing;
    return std::filesystem::is_directory(status) ? PathKind::directory : PathKind::file;
  }
  bool same_file(const std::filesystem::path& a, const std::filesystem::path& b) override {
    std::error_code error;
    // If either path cannot be examined the answer is false, so an error never passes for a match.
    return std::filesystem::equivalent(a, b, error) && !error;
  }
  Result<void> remove_file(const std::filesystem::path& file) override {
    std::error_code error;
    // The library reports a missing file as false without an error; here that has to be a failure,
    // so the error is set by hand.
    if (!std::filesystem::remove(file, error) && !error)
      error = std::make_error_code(std::errc::no_such_file_or_directory);
    return checked(error);
  }
  Result<void> remove_tree(const std::filesystem::path& folder) override {
    std::error_code error;
    // A folder that does not exist is no error for remove_all, so this succeeds where remove_file
    // would fail.
    std::filesystem::remove_all(folder, error);  // symbolic links are removed, not followed
    return checked(error);
  }
  Result<void> remove_empty_folder(const std::filesystem::path& folder) override {
    std::error_code error;
    // remove would also delete a plain file or a symbolic link, so anything but a real folder is
    // turned away first.
    if (kind_of(folder) != PathKind::directory) {
      error = std::make_error_code(std::errc::not_a_directory);
    } else {
      std::filesystem::remove(folder, error);  // refuses a folder that holds something
    }
    return checked(error);
  }
  Result<void> create_directories(const std::filesystem::path& folder) override {
    std::error_code error;
    // Folders that already exist are not an error.
    std::filesystem::create_directories(folder, error);
    return checked(error);
  }
  // Windows' standard library neither renames onto an existing file nor always overwrites
  // on copy, which the product's store does; the system calls behave like it.
  Result<void> rename(const std::filesystem::path& from, const std::filesystem::path& to) override {
#ifdef _WIN32
    if (!::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) return windows_failure();
    return {};
#else
    std::error_code error;
    std::filesystem::rename(from, to, error);
    return checked(error);
#endif
  }
  Result<void> copy_file(const std::filesystem::path& from, const std::filesystem::path& to) override {
#ifdef _WIN32
    // FALSE tells the call not to fail when the target exists, so it is overwritten.
    if (!::CopyFileW(from.c_str(), to.c_str(), FALSE)) return windows_failure();
    return {};
#else
    std::error_code error;
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, error);
    return checked(error);
#endif
  }
  Result<std::unique_ptr<FileWriter>> open_for_writing(const std::filesystem::path& file, WriteMode mode) override {
    // Append keeps the content and adds at the end; any other mode empties an existing file or
    // creates a new one.
    std::FILE* handle = open_c_file(file, mode == WriteMode::append ? "ab" : "wb");
    if (handle == nullptr) return fail(SetupErrorKind::file_system, std::strerror(errno));
    return std::unique_ptr<FileWriter>(new Writer(handle));
  }
  Result<std::unique_ptr<ByteSource>> open_for_reading(const std::filesystem::path& file) override {
    std::FILE* handle = open_c_file(file, "rb");
    if (handle == nullptr) return fail(SetupErrorKind::file_system, std::strerror(errno));
    // The size is measured once by going to the end. The stream is left there, which does no harm
    // because read_at seeks before it reads.
    seek_c_file(handle, 0, SEEK_END);
    return std::unique_ptr<ByteSource>(new Reader(handle, c_file_position(handle)));
  }

 private:
#ifdef _WIN32
  // Has to be called directly after the failed call, before another system call can replace the
  // last error.
  static Result<void> windows_failure() {
    return fail(SetupErrorKind::file_system, "windows error " + std::to_string(::GetLastError()));
  }
#endif
  static Result<void> checked(const std::error_code& error) {
    if (error) return fail(SetupErrorKind::file_system, error.message());
    return {};
  }

  class Writer : public FileWriter {
   public:
    explicit Writer(std::FILE* handle) : handle_(handle) {}
    ~Writer() override { std::fclose(handle_); }
    Result<void> write(std::span<const std::uint8_t> block) override {
      // Each block is flushed so that a full disk shows up in this call; the destructor closes the
      // stream without looking at the result. An empty block succeeds, since 0 bytes written
      // equals 0 asked for.
      if (std::fwrite(block.data(), 1, block.size(), handle_) != block.size() || std::fflush(handle_) != 0) {
        return fail(SetupErrorKind::file_system, std::strerror(errno));
      }
      return {};
    }

   private:
    std::FILE* handle_;
  };

  class Reader : public ByteSource {
   public:
    Reader(std::FILE* handle, std::uint64_t size) : handle_(handle), size_(size) {}
    ~Reader() override { std::fclose(handle_); }
    std::uint64_t size() const override { return size_; }
    // Fewer bytes than asked for is no error at the end of the file: with 10 bytes, offset 8 and a
    // buffer of 4 the result is 2, and from offset 10 on it is 0. The seek moves the stream's
    // single position, so one reader must not be used by two threads at once.
    Result<std::size_t> read_at(std::uint64_t offset, std::span<std::uint8_t> buffer) override {
      if (seek_c_file(handle_, offset, SEEK_SET) != 0) {
        return fail(SetupErrorKind::file_system, std::strerror(errno));
      }
      const std::size_t count = std::fread(buffer.data(), 1, buffer.size(), handle_);
      if (count < buffer.size() && std::ferror(handle_)) return fail(SetupErrorKind::file_system, "read error");
      return count;
    }

   private:
    std::FILE* handle_;
    std::uint64_t size_;
  };
};

}  // namespace setup::test
