// Fails on purpose in the way its argument names, after installing the crash handler
// exactly as the setup's entry does.
#include <windows.h>

#include <cstring>
#include <stdexcept>
#include <thread>

#include "common/panic.h"
#include "startup/setup_logs_win.h"

int main(int argc, char** argv) {
  setup::install_crash_handler();
  const char* mode = argc > 1 ? argv[1] : "";
  if (std::strcmp(mode, "panic") == 0) setup::panic("forced failure");
  if (std::strcmp(mode, "panic-bare") == 0) setup::panic();
  if (std::strcmp(mode, "throw-in-thread") == 0) {
    std::thread([] { throw std::runtime_error("worker failed"); }).join();
  }
  if (std::strcmp(mode, "access-violation") == 0) {
    volatile int* null = nullptr;
    *null = 1;
  }
  return 0;
}
