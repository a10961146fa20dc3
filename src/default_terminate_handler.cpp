// The C++ runtime's first terminate handler, in the executable itself.
//
// libstdc++ starts with __gnu_cxx::__verbose_terminate_handler, which prints the uncaught
// exception's demangled type to stderr and aborts; it brings the whole demangler with it
// (about 45 KB of the exe). A GUI program has no stderr to print to, and wWinMain installs
// the setup's own handler (the crash log) before anything can throw, so the first handler
// only covers the static initialisation before that: defined here, it aborts at once, as
// the library's would after printing, and the library's member is never linked.
#include <cstdlib>
#include <exception>

namespace __gnu_cxx {

void __verbose_terminate_handler() { std::abort(); }

}  // namespace __gnu_cxx
