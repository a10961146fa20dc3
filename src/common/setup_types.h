#pragma once

#include <cstdint>
#include <functional>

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

// Where the steps of a run send their progress (the run's transfer meter in window mode),
// and how the long loops learn that the user asked to stop.
using ReportFn = std::function<void(SetupStage stage, std::uint64_t done, std::uint64_t total)>;
using StopFn = std::function<bool()>;
// Where a run says that it waits for another setup working on its install root (true), and
// that it no longer does (false).
using WaitNoticeFn = std::function<void(bool waiting)>;

// The screen the window shows; stored as its number.
enum class SetupScreen : std::uint8_t {
  FinalError = 0,
  RetryableError = 1,
  Welcome = 2,
  Progress = 3,
  Done = 4,
};

// Every clickable part of the window; 0 and 1 never act on a click.
enum class RegionId : std::uint8_t {
  None = 0,
  TitleBar = 1,
  Minimize = 2,
  Close = 3,
  LanguageTurkish = 4,
  LanguageEnglish = 5,
  ChangeLocation = 6,
  TermsCheckbox = 7,
  TermsLink = 8,
  PrivacyLink = 9,
  PrimaryButton = 10,
  HelpLink = 11,
  ConfirmStop = 12,
  ConfirmContinue = 13,
};

// A part of the window as the last paint laid it out, in client pixels.
struct HitRegion {
  RegionId id = RegionId::None;
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t right = 0;
  std::int32_t bottom = 0;

  friend bool operator==(const HitRegion&, const HitRegion&) = default;
};

}  // namespace setup
