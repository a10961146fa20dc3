// Another process holding an install root's lock, as a setup working on that root does, for
// the end-to-end tests of the runs that meet it: root_lock_holder <root> [spelling|folder]
// takes the lock of the root's spelling or of the folder itself (the default), prints
// "holding" and a line feed, and lets go when its standard input closes or a line arrives.
#include <windows.h>

#include <cstdio>
#include <memory>
#include <string>

#include "common/utf.h"
#include "install/root_lock_win.h"

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return 125;
  const auto text = [](const wchar_t* wide) {
    return setup::utf16_to_utf8_lossy(reinterpret_cast<const char16_t*>(wide));
  };
  const std::filesystem::path root = setup::path_from_text(text(argv[1]));
  const std::string which = argc > 2 ? text(argv[2]) : "folder";
  std::string name;
  if (which == "spelling") {
    name = setup::root_lock_name(root);
  } else if (const std::optional<setup::FolderIdentity> folder = setup::identify_folder(root)) {
    name = setup::root_lock_name(*folder);
  } else {
    std::puts("no folder");
    return 1;
  }
  auto lock = setup::open_session_mutex(name);
  const auto waited = lock ? (*lock)->wait(std::chrono::milliseconds(10'000)) : setup::Result<setup::LockWait>();
  if (!lock || !waited || *waited == setup::LockWait::held) {
    std::puts("not taken");
    return 1;
  }
  std::puts("holding");
  std::fflush(stdout);
  char line[16];
  (void)std::fgets(line, sizeof line, stdin);
  (*lock)->release();
  return 0;
}
