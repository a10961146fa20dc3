/*
 * Turns a number from the environment into a file store that ends the process just before the
 * change with that number, so with 3 two changes have been attempted and the third never starts.
 */
#include "dev/kill_switch_win.h"

#include <windows.h>

#include <cstdlib>
#include <string>

#include "common/environment_win.h"
#include "dev/interrupting_file_store.h"

namespace setup {
namespace {

constexpr UINT kKilledExitCode = 77;

}  // namespace

std::unique_ptr<FileStore> kill_switch_file_store(FileStore& inner, std::uint64_t kill_at) {
  return std::make_unique<InterruptingFileStore>(inner, [kill_at](std::uint64_t change) -> Result<void> {
    if (change == kill_at) ::TerminateProcess(::GetCurrentProcess(), kKilledExitCode);
    return {};
  });
}

std::uint64_t kill_switch_from_environment() {
  const std::optional<std::string> text = environment_variable("SETUP_TEST_KILL_AT");
  if (!text || text->empty()) return 0;
  char* end = nullptr;
  const unsigned long long value = std::strtoull(text->c_str(), &end, 10);
  // Digits followed by anything else, such as "12x", give 0, which matches no change because
  // numbering starts at 1.
  return end != nullptr && *end == '\0' ? value : 0;
}

}  // namespace setup
