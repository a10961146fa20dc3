#pragma once

#include <cstdint>

// Reparse tags of the kinds a walk of an installation meets, for the decision tables of the
// tree removal and the size walk (the values of winnt.h, so that portable tests name them).
namespace setup::test {

inline constexpr std::uint32_t kJunction = 0xA0000003;           // IO_REPARSE_TAG_MOUNT_POINT
inline constexpr std::uint32_t kSymbolicLink = 0xA000000C;       // IO_REPARSE_TAG_SYMLINK
inline constexpr std::uint32_t kCloudPlaceholder = 0x9000001A;   // IO_REPARSE_TAG_CLOUD_6: not a link
inline constexpr std::uint32_t kDeduplicated = 0x80000013;       // IO_REPARSE_TAG_DEDUP
inline constexpr std::uint32_t kAppExecutionAlias = 0x8000001B;  // IO_REPARSE_TAG_APPEXECLINK

}  // namespace setup::test
