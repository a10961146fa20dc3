#include "common/file_store_win.h"

#include <windows.h>

#include <cstddef>
#include <cstring>
#include <vector>

#include "common/file_system_win.h"
#include "common/scoped_handle_win.h"
#include "common/tree_removal.h"

namespace setup {
namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// A read-only file or folder cannot be deleted until the flag is gone.
bool delete_entry(const std::wstring& path, bool folder) {
  const auto remove = [&] { return folder ? ::RemoveDirectoryW(path.c_str()) : ::DeleteFileW(path.c_str()); };
  if (remove()) return true;
  if (::GetLastError() != ERROR_ACCESS_DENIED) return false;
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_READONLY) == 0) {
    ::SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  ::SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
  return remove() != FALSE;
}

// The attributes and the reparse tag of what the path names itself, read on a handle that
// does not follow a reparse point (nor makes a cloud provider fetch anything).
Result<FILE_ATTRIBUTE_TAG_INFO> attribute_tag_info(const std::wstring& path) {
  ScopedHandle handle(::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!handle.valid()) return last_file_system_failure();
  FILE_ATTRIBUTE_TAG_INFO info{};
  if (!::GetFileInformationByHandleEx(handle.get(), FileAttributeTagInfo, &info, sizeof(info))) {
    return last_file_system_failure();
  }
  return info;
}

bool is_dot_entry(const wchar_t* name) {
  return (name[0] == L'.' && name[1] == L'\0') || (name[0] == L'.' && name[1] == L'.' && name[2] == L'\0');
}

// Deletes what `folder` holds: files and links at once, plain folders queued.
Result<void> empty_folder(const std::wstring& folder, std::vector<std::wstring>& to_enter) {
  WIN32_FIND_DATAW entry{};
  ScopedFind find(::FindFirstFileExW((folder + L"\\*").c_str(), FindExInfoBasic, &entry, FindExSearchNameMatch, nullptr,
                                     FIND_FIRST_EX_LARGE_FETCH));
  if (!find.valid()) return last_file_system_failure();
  do {
    if (is_dot_entry(entry.cFileName)) continue;
    const std::wstring path = folder + L"\\" + entry.cFileName;
    // A listing names the reparse tag of every reparse point in dwReserved0.
    switch (removal_step((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0,
                         (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0, entry.dwReserved0)) {
      case RemovalStep::delete_file:
        if (!delete_entry(path, false)) return last_file_system_failure();
        break;
      case RemovalStep::remove_folder:
        if (!delete_entry(path, true)) return last_file_system_failure();
        break;
      case RemovalStep::enter:
        to_enter.push_back(path);
        break;
    }
  } while (::FindNextFileW(find.get(), &entry));
  if (::GetLastError() != ERROR_NO_MORE_FILES) return last_file_system_failure();
  return {};
}

class HandleWriter final : public FileWriter {
 public:
  explicit HandleWriter(ScopedHandle file) : file_(std::move(file)) {}

  Result<void> write(std::span<const std::uint8_t> block) override {
    while (!block.empty()) {
      const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(block.size(), 1u << 30));
      DWORD written = 0;
      if (!::WriteFile(file_.get(), block.data(), chunk, &written, nullptr)) return last_file_system_failure();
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
      OVERLAPPED at{};
      const std::uint64_t position = offset + total;
      at.Offset = static_cast<DWORD>(position);
      at.OffsetHigh = static_cast<DWORD>(position >> 32);
      const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(buffer.size() - total, 1u << 30));
      DWORD read = 0;
      if (!::ReadFile(file_.get(), buffer.data() + total, chunk, &read, &at)) {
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
  const std::size_t name_offset = offsetof(Header, file_name_length) + sizeof(DWORD);
  std::vector<std::uint8_t> record(name_offset + (nt_name.size() + 1) * sizeof(wchar_t));
  Header header{kReplaceIfExists | kPosixSemantics, nullptr, static_cast<DWORD>(nt_name.size() * sizeof(wchar_t))};
  std::memcpy(record.data(), &header, sizeof(header));
  std::memcpy(record.data() + name_offset, nt_name.c_str(), (nt_name.size() + 1) * sizeof(wchar_t));
  return ::SetFileInformationByHandle(file.get(), static_cast<FILE_INFO_BY_HANDLE_CLASS>(kFileRenameInfoEx),
                                      record.data(), static_cast<DWORD>(record.size())) != FALSE;
}

// Who a name is on disk: a handle that asks for no access at all opens a running program's
// file and a folder alike, and follows links to what they lead to.
std::optional<BY_HANDLE_FILE_INFORMATION> file_identity(const std::filesystem::path& path) {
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
  return (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

PathKind WinFileStore::kind_of(const std::filesystem::path& path) {
  const std::optional<DWORD> attributes = path_attributes(path);
  if (!attributes) return PathKind::missing;
  return (*attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? PathKind::directory : PathKind::file;
}

Result<void> WinFileStore::remove_file(const std::filesystem::path& file) {
  if (!delete_entry(extended_path(file), false)) return last_file_system_failure();
  return {};
}

Result<void> WinFileStore::remove_tree(const std::filesystem::path& folder) {
  const std::wstring top = extended_path(folder);
  // The top is judged by the listing's rule too: the app folder itself may be a
  // cloud-file placeholder, which is emptied like any folder.
  const auto top_info = TRY(attribute_tag_info(top));
  const bool is_folder = (top_info.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  if (removal_step(is_folder, (top_info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0, top_info.ReparseTag) !=
      RemovalStep::enter) {
    if (!delete_entry(top, is_folder)) return last_file_system_failure();
    return {};
  }

  // Depth-first with an explicit list: folders are emptied on the way down and removed on
  // the way back up, and no depth of nesting can exhaust the thread's stack.
  std::vector<std::wstring> emptied;
  std::vector<std::wstring> to_enter{top};
  while (!to_enter.empty()) {
    std::wstring current = std::move(to_enter.back());
    to_enter.pop_back();
    if (auto emptied_now = empty_folder(current, to_enter); !emptied_now) return emptied_now;
    emptied.push_back(std::move(current));
  }
  // A folder was listed before every folder inside it, so the reverse order removes the
  // innermost first.
  for (auto it = emptied.rbegin(); it != emptied.rend(); ++it) {
    if (!delete_entry(*it, true)) return last_file_system_failure();
  }
  return {};
}

Result<void> WinFileStore::remove_empty_folder(const std::filesystem::path& folder) {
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
  const DWORD disposition = mode == WriteMode::append ? OPEN_ALWAYS : CREATE_ALWAYS;
  ScopedHandle handle(::CreateFileW(extended_path(file).c_str(), GENERIC_WRITE, kShareAll, nullptr, disposition,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!handle.valid()) return last_file_system_failure();
  if (mode == WriteMode::append) {
    LARGE_INTEGER zero{};
    if (!::SetFilePointerEx(handle.get(), zero, nullptr, FILE_END)) return last_file_system_failure();
  }
  return std::unique_ptr<FileWriter>(new HandleWriter(std::move(handle)));
}

Result<std::unique_ptr<ByteSource>> WinFileStore::open_for_reading(const std::filesystem::path& file) {
  ScopedHandle handle(::CreateFileW(extended_path(file).c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!handle.valid()) return last_file_system_failure();
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(handle.get(), &size)) return last_file_system_failure();
  return std::unique_ptr<ByteSource>(new HandleSource(std::move(handle), static_cast<std::uint64_t>(size.QuadPart)));
}

bool WinFileStore::same_file(const std::filesystem::path& a, const std::filesystem::path& b) {
  const std::optional<BY_HANDLE_FILE_INFORMATION> first = file_identity(a);
  const std::optional<BY_HANDLE_FILE_INFORMATION> second = file_identity(b);
  return first && second && first->dwVolumeSerialNumber == second->dwVolumeSerialNumber &&
         first->nFileIndexHigh == second->nFileIndexHigh && first->nFileIndexLow == second->nFileIndexLow;
}

}  // namespace setup
