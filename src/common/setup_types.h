#pragma once

#include <cstdint>

namespace setup {

// Where a pipeline run stands; stored as its number and ordered.
enum class SetupStage : std::uint8_t {
  checking = 0,
  downloading = 1,
  verifying = 2,
  extracting = 3,
  installing = 4,
  finished = 5,
};

// The screen the window shows; stored as its number.
enum class SetupScreen : std::uint8_t {
  FinalError = 0,
  RetryableError = 1,
  Welcome = 2,
  Progress = 3,
  Done = 4,
};

}  // namespace setup
