#pragma once

#include <cstdint>
#include <memory>

#include "common/file_store.h"

namespace setup {

// A file store that ends the process abruptly (TerminateProcess, exit code 77) at its n-th
// change of the disk, each block written counting as one. The end-to-end tests walk n over
// every such change of a run, the way a crash or a power cut could strike anywhere.
std::unique_ptr<FileStore> kill_switch_file_store(FileStore& inner, std::uint64_t kill_at);

// The n from SETUP_TEST_KILL_AT, when that variable holds a positive number.
std::uint64_t kill_switch_from_environment();

}  // namespace setup
