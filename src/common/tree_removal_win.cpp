#include "common/tree_removal_win.h"

#include <winternl.h>

#include <cstdint>
#include <string_view>

#include "common/file_system_win.h"

namespace setup {
namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// Every open of the walk: the entry itself, never what a reparse point leads to, with the
// rights a backup program has where the user holds them (as CreateFileW's
// FILE_FLAG_BACKUP_SEMANTICS), for synchronous calls on the handle.
constexpr ULONG kOpenAsItself = FILE_OPEN_REPARSE_POINT | FILE_OPEN_FOR_BACKUP_INTENT | FILE_SYNCHRONOUS_IO_NONALERT;

// FILE_INFO_BY_HANDLE_CLASS's FileDispositionInfoEx and its flags (Windows 10 1607 and
// 1809), which the MinGW headers name only for newer targets.
constexpr auto kFileDispositionInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);
constexpr DWORD kDispositionDelete = 0x1;
constexpr DWORD kDispositionPosixSemantics = 0x2;
constexpr DWORD kDispositionIgnoreReadOnly = 0x10;

using NtOpenFileCall = NTSTATUS(NTAPI*)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES, PIO_STATUS_BLOCK, ULONG, ULONG);
using StatusToErrorCall = ULONG(NTAPI*)(NTSTATUS);

struct NtCalls {
  NtOpenFileCall open_file = nullptr;
  StatusToErrorCall status_to_error = nullptr;
  bool found() const { return open_file != nullptr && status_to_error != nullptr; }
};

// ntdll is mapped into every process before its first instruction, so looking its calls up
// loads nothing, and the exe's import table keeps to the Known DLLs.
const NtCalls& nt_calls() {
  static const NtCalls calls = [] {
    NtCalls found;
    if (const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll")) {
      found.open_file =
          reinterpret_cast<NtOpenFileCall>(reinterpret_cast<void*>(::GetProcAddress(ntdll, "NtOpenFile")));
      found.status_to_error = reinterpret_cast<StatusToErrorCall>(
          reinterpret_cast<void*>(::GetProcAddress(ntdll, "RtlNtStatusToDosError")));
    }
    return found;
  }();
  return calls;
}

constexpr NTSTATUS kSharingViolation = static_cast<NTSTATUS>(0xC0000043);

// Opens `name` inside the folder `root` (or, for an empty name, `root` itself again, with
// other rights); the status as the system gave it.
NTSTATUS open_relative_status(const ScopedHandle& root, std::wstring_view name, ACCESS_MASK access, ULONG options,
                              ScopedHandle& opened) {
  const NtCalls& calls = nt_calls();
  const std::size_t bytes = name.size() * sizeof(wchar_t);
  if (bytes > 0xFFFE) return static_cast<NTSTATUS>(0xC0000106);  // STATUS_NAME_TOO_LONG
  UNICODE_STRING text{static_cast<USHORT>(bytes), static_cast<USHORT>(bytes), const_cast<PWSTR>(name.data())};
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &text, OBJ_CASE_INSENSITIVE, root.get(), nullptr);
  IO_STATUS_BLOCK io{};
  HANDLE handle = nullptr;
  const NTSTATUS status =
      calls.open_file(&handle, access | SYNCHRONIZE, &attributes, &io, kShareAll, options | kOpenAsItself);
  if (status >= 0) opened = ScopedHandle(handle);
  return status;
}

Result<ScopedHandle> open_relative(const ScopedHandle& root, std::wstring_view name, ACCESS_MASK access,
                                   ULONG options) {
  const NtCalls& calls = nt_calls();
  if (!calls.found()) return file_system_failure(ERROR_PROC_NOT_FOUND);
  ScopedHandle opened;
  const NTSTATUS status = open_relative_status(root, name, access, options, opened);
  if (status < 0) return file_system_failure(calls.status_to_error(status));
  return opened;
}

bool is_dot_entry(std::wstring_view name) { return name == L"." || name == L".."; }

// Marks the entry for deletion: with POSIX semantics and past a read-only flag where the
// system knows them (Windows 10 1809 and later on NTFS), else as at the last close. The
// error is that of the last attempt.
bool mark_for_deletion(const ScopedHandle& deleting) {
  DWORD flags = kDispositionDelete | kDispositionPosixSemantics | kDispositionIgnoreReadOnly;
  if (::SetFileInformationByHandle(deleting.get(), kFileDispositionInfoEx, &flags, sizeof(flags))) return true;
  FILE_DISPOSITION_INFO disposition{TRUE};
  return ::SetFileInformationByHandle(deleting.get(), FileDispositionInfo, &disposition, sizeof(disposition)) != FALSE;
}

// Takes the read-only flag off, where it is set; false otherwise.
bool clear_read_only(const ScopedHandle& entry) {
  FILE_BASIC_INFO basic{};
  if (!::GetFileInformationByHandleEx(entry.get(), FileBasicInfo, &basic, sizeof(basic))) return false;
  if ((basic.FileAttributes & FILE_ATTRIBUTE_READONLY) == 0) return false;
  const Result<ScopedHandle> writer = open_relative(entry, {}, FILE_WRITE_ATTRIBUTES, 0);
  if (!writer) return false;
  FILE_BASIC_INFO cleared{};  // times of 0 stay as they are
  cleared.FileAttributes = basic.FileAttributes & ~FILE_ATTRIBUTE_READONLY;
  if (cleared.FileAttributes == 0) cleared.FileAttributes = FILE_ATTRIBUTE_NORMAL;
  return ::SetFileInformationByHandle(writer->get(), FileBasicInfo, &cleared, sizeof(cleared)) != FALSE;
}

}  // namespace

Result<std::vector<std::filesystem::path>> WinTreeRemoval::list(const ScopedHandle& folder) {
  const ScopedHandle listing = TRY(open_relative(folder, {}, FILE_LIST_DIRECTORY, FILE_DIRECTORY_FILE));
  std::vector<std::filesystem::path> names;
  // 8-byte aligned, as the records' 64-bit fields need.
  std::vector<std::uint64_t> buffer(64 * 1024 / sizeof(std::uint64_t));
  const auto buffer_bytes = static_cast<DWORD>(buffer.size() * sizeof(std::uint64_t));
  while (::GetFileInformationByHandleEx(listing.get(), FileIdBothDirectoryInfo, buffer.data(), buffer_bytes)) {
    const auto* record = reinterpret_cast<const std::uint8_t*>(buffer.data());
    while (true) {
      const auto* entry = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(record);
      const std::wstring_view name(entry->FileName, entry->FileNameLength / sizeof(wchar_t));
      if (!is_dot_entry(name)) names.emplace_back(name);
      if (entry->NextEntryOffset == 0) break;
      record += entry->NextEntryOffset;
    }
  }
  if (::GetLastError() != ERROR_NO_MORE_FILES) return last_file_system_failure();
  return names;
}

Result<ScopedHandle> WinTreeRemoval::open(const ScopedHandle& folder, const std::filesystem::path& name) {
  // Opened for deletion at once, so that deleting needs no second open of the entry. A
  // folder that another program holds without sharing deletion (its working folder, say) is
  // opened without that right: it is emptied all the same, and only its own deletion fails,
  // as it would by path.
  if (nt_calls().found()) {
    ScopedHandle opened;
    const NTSTATUS status = open_relative_status(folder, name.native(), DELETE | FILE_READ_ATTRIBUTES, 0, opened);
    if (status >= 0) return opened;
    if (status != kSharingViolation) return file_system_failure(nt_calls().status_to_error(status));
  }
  return open_relative(folder, name.native(), FILE_READ_ATTRIBUTES, 0);
}

Result<EntryFacts> WinTreeRemoval::facts(const ScopedHandle& entry) {
  FILE_ATTRIBUTE_TAG_INFO info{};
  if (!::GetFileInformationByHandleEx(entry.get(), FileAttributeTagInfo, &info, sizeof(info))) {
    return last_file_system_failure();
  }
  return EntryFacts{(info.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0,
                    (info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0, info.ReparseTag};
}

Result<void> WinTreeRemoval::remove(ScopedHandle entry) {
  if (mark_for_deletion(entry)) return {};
  const DWORD error = ::GetLastError();
  if (error != ERROR_ACCESS_DENIED) return file_system_failure(error);
  if (clear_read_only(entry) && mark_for_deletion(entry)) return {};
  // A handle opened without the right to delete (see open) asks for it once more.
  auto deleting = open_relative(entry, {}, DELETE, 0);
  if (!deleting) return std::unexpected(deleting.error());
  if (mark_for_deletion(*deleting)) return {};
  return last_file_system_failure();
}

Result<ScopedHandle> open_removal_top(const std::filesystem::path& path) {
  const std::wstring extended = extended_path(path);
  const auto open_top = [&extended](DWORD access) {
    return ScopedHandle(::CreateFileW(extended.c_str(), access | FILE_READ_ATTRIBUTES | SYNCHRONIZE, kShareAll, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                      nullptr));
  };
  ScopedHandle top = open_top(DELETE);
  if (!top.valid() && ::GetLastError() == ERROR_SHARING_VIOLATION) top = open_top(0);
  if (!top.valid()) return last_file_system_failure();
  return top;
}

}  // namespace setup
