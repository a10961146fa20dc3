/*
 * Turns a Windows error code into a short text by searching a fixed table from the front, and
 * falls back to the number itself when the code is not listed. Several codes share one text, so
 * the result tells the kind of failure and cannot be turned back into the code.
 */
#include "common/file_error.h"

#include <array>
#include <string_view>

namespace setup {
namespace {

// One row of the table. Each code appears in a single row, so the rows' order does not affect the
// result; a second row for the same code would never be reached.
struct ErrorCategory {
  std::uint32_t code;
  // A view of a string literal, which lives as long as the program, so the table owns no memory.
  std::string_view text;
};

// Windows error codes (winerror.h) by the condition they report.
constexpr auto kCategories = std::to_array<ErrorCategory>({
    {2, "no such file or directory"},   // ERROR_FILE_NOT_FOUND
    {3, "no such file or directory"},   // ERROR_PATH_NOT_FOUND
    {4, "too many files open"},         // ERROR_TOO_MANY_OPEN_FILES
    {5, "permission denied"},           // ERROR_ACCESS_DENIED
    {8, "not enough memory"},           // ERROR_NOT_ENOUGH_MEMORY
    {14, "not enough memory"},          // ERROR_OUTOFMEMORY
    {15, "no such device"},             // ERROR_INVALID_DRIVE
    {17, "cross-device link"},          // ERROR_NOT_SAME_DEVICE
    {19, "read-only file system"},      // ERROR_WRITE_PROTECT
    {21, "no such device"},             // ERROR_NOT_READY
    {23, "io error"},                   // ERROR_CRC
    {25, "io error"},                   // ERROR_SEEK
    {29, "io error"},                   // ERROR_WRITE_FAULT
    {30, "io error"},                   // ERROR_READ_FAULT
    {32, "device or resource busy"},    // ERROR_SHARING_VIOLATION
    {33, "device or resource busy"},    // ERROR_LOCK_VIOLATION
    {39, "no space on device"},         // ERROR_HANDLE_DISK_FULL
    {53, "no such device"},             // ERROR_BAD_NETPATH
    {59, "io error"},                   // ERROR_UNEXP_NET_ERR
    {64, "io error"},                   // ERROR_NETNAME_DELETED
    {80, "file exists"},                // ERROR_FILE_EXISTS
    {87, "invalid argument"},           // ERROR_INVALID_PARAMETER
    {112, "no space on device"},        // ERROR_DISK_FULL
    {123, "invalid argument"},          // ERROR_INVALID_NAME
    {145, "directory not empty"},       // ERROR_DIR_NOT_EMPTY
    {161, "invalid argument"},          // ERROR_BAD_PATHNAME
    {183, "file exists"},               // ERROR_ALREADY_EXISTS
    {206, "filename too long"},         // ERROR_FILENAME_EXCED_RANGE
    {267, "not a directory"},           // ERROR_DIRECTORY
    {1117, "io error"},                 // ERROR_IO_DEVICE
    {1224, "device or resource busy"},  // ERROR_USER_MAPPED_FILE
    {1920, "permission denied"},        // ERROR_CANT_ACCESS_FILE
    {4390, "not a directory"},          // ERROR_NOT_A_REPARSE_POINT
});

}  // namespace

// Accepts any value, zero included, and never returns an empty text. For example, 32 and 33 both
// give "device or resource busy".
std::string file_error_text(std::uint32_t windows_error) {
  for (const ErrorCategory& category : kCategories) {
    if (category.code == windows_error) return std::string(category.text);
  }
  // Keeps the number, so an unlisted failure can still be looked up: 1 gives "error 1".
  return "error " + std::to_string(windows_error);
}

}  // namespace setup
