#pragma once

#include <string>
#include <string_view>

namespace setup {

// Names in archives without the UTF-8 flag are in the original IBM PC code page: bytes
// below 0x80 are ASCII, the upper half is the code page's letters and box drawing.
std::string cp437_to_utf8(std::string_view bytes);

}  // namespace setup
