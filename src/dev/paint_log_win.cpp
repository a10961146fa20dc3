#include "dev/paint_log_win.h"

#include <windows.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <string>
#include <variant>

#include "ui/painter_win.h"

namespace setup {

namespace {

std::wstring paint_log_path;

std::uint64_t ticks(const FILETIME& time) {
  return (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

// 100-nanosecond ticks from 1601-01-01 to 1970-01-01.
constexpr std::uint64_t kUnixEpochTicks = 116'444'736'000'000'000ULL;

struct Clock {
  std::uint64_t at_ms;    // since this process was created
  std::uint64_t unix_ms;  // Unix time
  std::uint64_t cpu_ms;   // processor time of all of the process's threads so far
};

Clock now_clock() {
  FILETIME created{}, exited{}, kernel{}, user{}, now{};
  ::GetProcessTimes(::GetCurrentProcess(), &created, &exited, &kernel, &user);
  ::GetSystemTimePreciseAsFileTime(&now);
  return {(ticks(now) - ticks(created)) / 10'000, (ticks(now) - kUnixEpochTicks) / 10'000,
          (ticks(kernel) + ticks(user)) / 10'000};
}

void append_line(const std::string& text) {
  const HANDLE file = ::CreateFileW(paint_log_path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  ::WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  ::CloseHandle(file);
}

using PhaseTimes = std::array<std::chrono::steady_clock::duration, kPaintPhaseCount>;

PaintPhase phase_of(const DrawOp& op) {
  if (const auto* picture = std::get_if<DrawPicture>(&op)) {
    return picture->picture == Picture::background ? PaintPhase::background : PaintPhase::logo;
  }
  if (std::holds_alternative<Text>(op)) return PaintPhase::text;
  if (std::holds_alternative<FillTranslucent>(op)) return PaintPhase::translucent;
  return PaintPhase::fills;
}

// One line a paint: what the screen showed, how long the paint took and when it ended,
// both since this process was created and as Unix time (what other processes compare),
// then where the paint's time went.
void append_paint(const SetupView& view, int dpi, std::chrono::steady_clock::duration duration,
                  const PhaseTimes& phases) {
  const Clock clock = now_clock();
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(duration).count();
  char line[320];
  const int length = std::snprintf(
      line, sizeof line,
      "paint screen=%d confirm=%d stage=%d done=%llu total=%llu speed=%.0f terms=%d update=%d dpi=%d us=%lld "
      "at_ms=%llu unix_ms=%llu cpu_ms=%llu",
      static_cast<int>(view.screen), view.confirm_visible ? 1 : 0, static_cast<int>(view.stage),
      static_cast<unsigned long long>(view.done), static_cast<unsigned long long>(view.total), view.speed,
      view.terms_accepted ? 1 : 0, view.update_mode ? 1 : 0, dpi, static_cast<long long>(us),
      static_cast<unsigned long long>(clock.at_ms), static_cast<unsigned long long>(clock.unix_ms),
      static_cast<unsigned long long>(clock.cpu_ms));
  if (length <= 0 || length >= static_cast<int>(sizeof line)) return;
  std::string text(line, static_cast<std::size_t>(length));
  static constexpr const char* kPhaseNames[kPaintPhaseCount] = {"buffer", "fonts",       "layout", "background", "logo",
                                                                "fills",  "translucent", "text",   "copy"};
  for (int phase = 0; phase < kPaintPhaseCount; ++phase) {
    const auto phase_us = std::chrono::duration_cast<std::chrono::microseconds>(phases[phase]).count();
    text += " ";
    text += kPhaseNames[phase];
    text += "_us=";
    text += std::to_string(phase_us);
  }
  append_line(text + "\n");
}

// Times each paint from before BeginPaint to the copy to the window, adding the time
// since the last step to that step's phase: two clock reads a step.
class PaintTimer final : public PaintWatcher {
 public:
  void paint_started() override {
    started_ = std::chrono::steady_clock::now();
    last_ = started_;
    phases_ = {};
  }
  void phase_ended(PaintPhase phase) override { add(phase); }
  void drawn(const DrawOp& op) override { add(phase_of(op)); }
  void paint_ended(const SetupView& view, int dpi) override {
    append_paint(view, dpi, std::chrono::steady_clock::now() - started_, phases_);
  }

 private:
  void add(PaintPhase phase) {
    const auto now = std::chrono::steady_clock::now();
    phases_[static_cast<int>(phase)] += now - last_;
    last_ = now;
  }

  std::chrono::steady_clock::time_point started_;
  std::chrono::steady_clock::time_point last_;
  PhaseTimes phases_{};
};

}  // namespace

void log_paints_from_environment() {
  wchar_t path[MAX_PATH];
  const DWORD length = ::GetEnvironmentVariableW(L"SETUP_TEST_PAINT_LOG", path, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return;
  paint_log_path.assign(path, length);
  // When the windowed run began: what came before it is loading the program and its DLLs.
  const Clock clock = now_clock();
  append_line("start at_ms=" + std::to_string(clock.at_ms) + " unix_ms=" + std::to_string(clock.unix_ms) + "\n");
  static PaintTimer timer;
  watch_paints(&timer);
}

}  // namespace setup
