/*
 * Carries out the file store's operations with Win32 calls on paths put in extended-length form. A
 * failure becomes a file_system result built from the thread's last error, so that error must be
 * read before another call can replace it. Files opened here leave as a writer or a source that
 * owns its handle and closes it when destroyed. Deleting and renaming make a second attempt in
 * certain cases where the plain call is refused.
 */
#include "common/file_store_win.h"

#include <windows.h>

#include <cstddef>
#include <cstring>
#include <vector>

#include "common/file_system_win.h"
#include "common/scoped_resource_win.h"
#include "common/tree_removal_win.h"

namespace setup {
namespace {

// Sharing must also allow the access other openers already hold, or opening a file that is in use
// fails with a sharing violation.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// A read-only file cannot be deleted until the flag is gone.
bool delete_file(const std::wstring& path) {
  // The flag is looked at only after a refusal, so an ordinary file costs a single call.
  if (::DeleteFileW(path.c_str())) return true;
  if (::GetLastError() != ERROR_ACCESS_DENIED) return false;
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  // GetFileAttributesW may have replaced the last error, so the refusal is put back for the
  // caller, which builds its result from it.
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_READONLY) == 0) {
    ::SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  ::SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
  return ::DeleteFileW(path.c_str()) != FALSE;
}

// Each write continues where the last one ended, because the position is the handle's own file
// pointer.
class HandleWriter final : public FileWriter {
 public:
  explicit HandleWriter(ScopedHandle file) : file_(std::move(file)) {}

  Result<void> write(std::span<const std::uint8_t> block) override {
    while (!block.empty()) {
      // WriteFile takes a 32-bit length, and a plain cast would turn a 4 GiB block into 0. With
      // the 1 GiB cap, 2.5 GiB goes out as 1, 1 and 0.5 GiB. An empty block makes no call and
      // succeeds.
      const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(block.size(), 1u << 30));
      DWORD written = 0;
      if (!::WriteFile(file_.get(), block.data(), chunk, &written, nullptr)) return last_file_system_failure();
      // A success that wrote nothing would leave the block unchanged and the loop endless.
      if (written == 0) return file_system_failure(ERROR_WRITE_FAULT);
      block = block.subspan(written);
    }
    return {};
  }

 private:
  ScopedHandle file_;
};

class HandleSource final : public ByteSource {
 public:
  HandleSource(ScopedHandle file, std::uint64_t size) : file_(std::move(file)), size_(size) {}

  std::uint64_t size() const override { return size_; }

  Result<std::size_t> read_at(std::uint64_t offset, std::span<std::uint8_t> buffer) override {
    std::size_t total = 0;
    while (total < buffer.size()) {
      // The position travels with each read, so the result does not depend on where an earlier
      // read left the file pointer. Position 0x100000005 is split into Offset 5 and OffsetHigh 1.
      OVERLAPPED at{};
      const std::uint64_t position = offset + total;
      at.Offset = static_cast<DWORD>(position);
      at.OffsetHigh = static_cast<DWORD>(position >> 32);
      const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(buffer.size() - total, 1u << 30));
      DWORD read = 0;
      if (!::ReadFile(file_.get(), buffer.data() + total, chunk, &read, &at)) {
        // With an explicit position, reading at or past the end is reported as this error. It ends
        // the loop normally, and the bytes gathered so far are returned, possibly 0.
        if (::GetLastError() == ERROR_HANDLE_EOF) break;
        return last_file_system_failure();
      }
      if (read == 0) break;
      total += read;
    }
    return total;
  }

 private:
  ScopedHandle file_;
  std::uint64_t size_;
};

// FileRenameInfoEx with replace-if-exists and POSIX semantics (Windows 10 1709 and later);
// the name is the target's NT path. The record is laid out by hand: the MinGW headers only
// know the older form of FILE_RENAME_INFO.
bool rename_on_handle(const std::wstring& source, const std::wstring& target) {
  constexpr int kFileRenameInfoEx = 22;
  constexpr DWORD kReplaceIfExists = 0x1;
  constexpr DWORD kPosixSemantics = 0x2;
  // DELETE is the access a rename needs. Backup semantics lets a folder be opened, and the
  // reparse-point flag makes a link be renamed itself instead of what it leads to.
  ScopedHandle file(::CreateFileW(source.c_str(), DELETE | SYNCHRONIZE, kShareAll, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file.valid()) return false;
  std::wstring nt_name = target;
  if (nt_name.starts_with(L"\\\\?\\")) nt_name.replace(0, 4, L"\\??\\");
  struct Header {
    DWORD flags;
    HANDLE root_directory;
    DWORD file_name_length;
  };
  // In a 64-bit build the name starts at byte 20, while the header with its tail padding takes 24.
  // The header must therefore be copied first, so that the name overwrites those last four bytes.
  const std::size_t name_offset = offsetof(Header, file_name_length) + sizeof(DWORD);
  std::vector<std::uint8_t> record(name_offset + (nt_name.size() + 1) * sizeof(wchar_t));
  // The length is in bytes without the terminator: a name of 10 characters gives 20, though the
  // record holds 22 bytes for it.
  Header header{kReplaceIfExists | kPosixSemantics, nullptr, static_cast<DWORD>(nt_name.size() * sizeof(wchar_t))};
  std::memcpy(record.data(), &header, sizeof(header));
  std::memcpy(record.data() + name_offset, nt_name.c_str(), (nt_name.size() + 1) * sizeof(wchar_t));
  return ::SetFileInformationByHandle(file.get(), static_cast<FILE_INFO_BY_HANDLE_CLASS>(kFileRenameInfoEx),
                                      record.data(), static_cast<DWORD>(record.size())) != FALSE;
}

// Who a name is on disk: a handle that asks for no access at all opens a running program's
// file and a folder alike, and follows links to what they lead to.
std::optional<BY_HANDLE_FILE_INFORMATION> file_identity(const std::filesystem::path& path) {
  // Without backup semantics a folder could not be opened. Leaving out the reparse-point flag is
  // what makes links be followed, unlike in the rename above.
  ScopedHandle handle(::CreateFileW(extended_path(path).c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!handle.valid()) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(handle.get(), &info)) return std::nullopt;
  return info;
}

}  // namespace

Result<std::uint64_t> WinFileStore::file_size(const std::filesystem::path& file) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!::GetFileAttributesExW(extended_path(file).c_str(), GetFileExInfoStandard, &data)) {
    return last_file_system_failure();
  }
  // The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
  // High 1 and low 5 give 4294967301.
  return (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

PathKind WinFileStore::kind_of(const std::filesystem::path& path) {
  const std::optional<DWORD> attributes = path_attributes(path);
  if (!attributes) return PathKind::missing;
  return (*attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? PathKind::directory : PathKind::file;
}

Result<void> WinFileStore::remove_file(const std::filesystem::path& file) {
  if (!delete_file(extended_path(file))) return last_file_system_failure();
  return {};
}

Result<void> WinFileStore::remove_tree(const std::filesystem::path& folder) {
  // The top is judged by the same rule as every entry inside: the app folder itself may be
  // a cloud-file placeholder, which is emptied like any folder, or a link, which goes as
  // itself.
  WinTreeRemoval removal;
  return remove_opened_tree(removal, TRY(open_removal_top(folder)));
}

Result<void> WinFileStore::remove_empty_folder(const std::filesystem::path& folder) {
  // Windows itself refuses a folder that has entries, so no separate check is needed that could be
  // outdated by the time of removal.
  if (!::RemoveDirectoryW(extended_path(folder).c_str())) return last_file_system_failure();
  return {};
}

Result<void> WinFileStore::create_directories(const std::filesystem::path& folder) {
  return create_directory_tree(folder);
}

Result<void> WinFileStore::rename(const std::filesystem::path& from, const std::filesystem::path& to) {
  const std::wstring source = extended_path(from);
  const std::wstring target = extended_path(to);
  if (::MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING)) return {};
  // Kept because the second attempt overwrites the last error. If that attempt fails too, the
  // caller still gets the reason the plain move failed.
  const DWORD move_error = ::GetLastError();
  if (!rename_retries_on_handle(move_error)) return file_system_failure(move_error);
  if (!rename_on_handle(source, target)) return file_system_failure(move_error);
  return {};
}

Result<void> WinFileStore::copy_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (!::CopyFileExW(extended_path(from).c_str(), extended_path(to).c_str(), nullptr, nullptr, nullptr, 0)) {
    return last_file_system_failure();
  }
  return {};
}

Result<std::unique_ptr<FileWriter>> WinFileStore::open_for_writing(const std::filesystem::path& file, WriteMode mode) {
  // OPEN_ALWAYS keeps existing content, while CREATE_ALWAYS empties it.
  const DWORD disposition = mode == WriteMode::append ? OPEN_ALWAYS : CREATE_ALWAYS;
  ScopedHandle handle(::CreateFileW(extended_path(file).c_str(), GENERIC_WRITE, kShareAll, nullptr, disposition,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!handle.valid()) return last_file_system_failure();
  if (mode == WriteMode::append) {
    LARGE_INTEGER zero{};
    // A new handle starts at position 0, so without this step appending would overwrite the
    // beginning of the file.
    if (!::SetFilePointerEx(handle.get(), zero, nullptr, FILE_END)) return last_file_system_failure();
  }
  return std::unique_ptr<FileWriter>(new HandleWriter(std::move(handle)));
}

Result<std::unique_ptr<ByteSource>> WinFileStore::open_for_reading(const std::filesystem::path& file) {
  ScopedHandle handle(::CreateFileW(extended_path(file).c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!handle.valid()) return last_file_system_failure();
  LARGE_INTEGER size{};
  // The size is taken once, at opening. A file that grows later keeps its old size() here, though
  // read_at is not limited by it.
  if (!::GetFileSizeEx(handle.get(), &size)) return last_file_system_failure();
  return std::unique_ptr<ByteSource>(new HandleSource(std::move(handle), static_cast<std::uint64_t>(size.QuadPart)));
}

bool WinFileStore::same_file(const std::filesystem::path& a, const std::filesystem::path& b) {
  const std::optional<BY_HANDLE_FILE_INFORMATION> first = file_identity(a);
  const std::optional<BY_HANDLE_FILE_INFORMATION> second = file_identity(b);
  // Both lookups must have succeeded before they are compared, so two names that cannot be opened
  // are not taken for one file. The index is unique only within a volume, hence the serial number.
  return first && second && first->dwVolumeSerialNumber == second->dwVolumeSerialNumber &&
         first->nFileIndexHigh == second->nFileIndexHigh && first->nFileIndexLow == second->nFileIndexLow;
}

}  // namespace setup
