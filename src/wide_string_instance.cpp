// One explicit instance of std::wstring in the executable itself.
//
// libstdc++ declares its std::wstring members extern and ships them in several archive
// members; the linker takes the first member that defines a symbol it needs, and for the
// members std::filesystem::path uses that is the string-stream one, which drags the
// stream and locale machinery in behind it (about 180 KB of the exe). With the members
// defined here nothing of that is pulled in.
#include <string>

template class std::basic_string<wchar_t>;
