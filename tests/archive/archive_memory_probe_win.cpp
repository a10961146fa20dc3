// Measures what refusing an archive costs in memory, for the end-to-end tests:
// archive_memory_probe <archive> <staging folder> runs the install's extraction step over
// the archive and prints "result={code text or extracted}", then the peak of the heap that
// C++ allocations held ("peak_heap_bytes=") and the process's peak private bytes and peak
// working set as Windows reports them ("peak_private_bytes=", "peak_working_set_bytes=").
#include <windows.h>
// After windows.h, whose types it uses.
#include <psapi.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "archive/extraction.h"
#include "common/file_store_win.h"
#include "common/utf.h"

namespace {

// Every block carries its size in front, so that the running total follows each release.
constexpr std::size_t kHeader = 16;
std::atomic<std::size_t> g_current{0};
std::atomic<std::size_t> g_peak{0};

void* counted_allocation(std::size_t size) {
  void* block = std::malloc(size + kHeader);
  if (block == nullptr) throw std::bad_alloc();
  *static_cast<std::size_t*>(block) = size;
  const std::size_t now = g_current.fetch_add(size) + size;
  std::size_t peak = g_peak.load();
  while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
  }
  return static_cast<char*>(block) + kHeader;
}

void counted_release(void* memory) noexcept {
  if (memory == nullptr) return;
  char* block = static_cast<char*>(memory) - kHeader;
  g_current.fetch_sub(*reinterpret_cast<std::size_t*>(block));
  std::free(block);
}

}  // namespace

void* operator new(std::size_t size) { return counted_allocation(size); }
void* operator new[](std::size_t size) { return counted_allocation(size); }
void operator delete(void* memory) noexcept { counted_release(memory); }
void operator delete[](void* memory) noexcept { counted_release(memory); }
void operator delete(void* memory, std::size_t) noexcept { counted_release(memory); }
void operator delete[](void* memory, std::size_t) noexcept { counted_release(memory); }

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) return 125;
  const auto path = [](const wchar_t* wide) {
    return setup::path_from_text(setup::utf16_to_utf8_lossy(reinterpret_cast<const char16_t*>(wide)));
  };
  setup::WinFileStore files;
  const setup::Result<void> result = setup::extract_archive(
      path(argv[1]), path(argv[2]), files, [](setup::SetupStage, std::uint64_t, std::uint64_t) {},
      [] { return false; });
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof(counters);
  ::GetProcessMemoryInfo(::GetCurrentProcess(), &counters, sizeof(counters));
  std::printf("result=%s\npeak_heap_bytes=%zu\npeak_private_bytes=%zu\npeak_working_set_bytes=%zu\n",
              result ? "extracted" : std::string(setup::error_code_text(result.error().kind())).c_str(), g_peak.load(),
              static_cast<std::size_t>(counters.PeakPagefileUsage),
              static_cast<std::size_t>(counters.PeakWorkingSetSize));
  return 0;
}
