#pragma once

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <thread>

// Where the shell tests find the stand-in client built beside them, and how they place it
// where the setup expects the real one.
namespace setup::test {

inline std::filesystem::path client_probe_path() {
  wchar_t self[MAX_PATH];
  ::GetModuleFileNameW(nullptr, self, MAX_PATH);
  return std::filesystem::path(self).parent_path() / CLIENT_PROBE_NAME;
}

// Copies the probe to `executable`, creating its folders.
inline void place_client_probe(const std::filesystem::path& executable) {
  std::filesystem::create_directories(executable.parent_path());
  std::filesystem::copy_file(client_probe_path(), executable, std::filesystem::copy_options::overwrite_existing);
}

// Polls for a file another process writes; false when it does not appear in time.
inline bool wait_for_file(const std::filesystem::path& file, std::chrono::seconds limit = std::chrono::seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!std::filesystem::exists(file)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

}  // namespace setup::test
