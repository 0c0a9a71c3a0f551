/*
 * Gathers drawing statistics in windows of two seconds and formats each window as one log line.
 * recordDraw opens a window at its first call, adds the interval since the previous draw and sorts
 * the drawn frame into new or repeated. Once two seconds have passed it returns the line and
 * starts a fresh window at that moment. recordSkippedInFlight adds to the same open window, so its
 * count is reported and reset together with the others.
 */
#include "presentation/draw_pacing.h"

#include <algorithm>
#include <cstdio>
#include <limits>

namespace halvane {

std::string drawPacingLine(const DrawPacingWindow& window, std::uint64_t elapsedNanoseconds) {
  double seconds = static_cast<double>(elapsedNanoseconds) / 1e9;
  // Example: 240 draws over 2 s give 120.0 Hz; a zero elapsed time reports 0 rather than dividing.
  double drawRate = seconds > 0 ? static_cast<double>(window.count) / seconds : 0;
  double newRate = seconds > 0 ? static_cast<double>(window.newFrames) / seconds : 0;
  // n draws hold n - 1 intervals, so the sum is divided by count - 1.
  double average = window.count >= 2 ? window.intervalSumMilliseconds / static_cast<double>(window.count - 1) : 0;
  // The sentinel minimum, left when no interval was measured, is printed as 0.
  double minimum =
      window.intervalMinMilliseconds == std::numeric_limits<double>::max() ? 0 : window.intervalMinMilliseconds;
  char line[256];
  std::snprintf(line, sizeof line,
                "[Metal][Pacing] draw=%.1fHz new=%.1fHz repeat=%llu skipped=%llu interval avg/min/max=%.2f/%.2f/%.2fms",
                drawRate, newRate, static_cast<unsigned long long>(window.repeatedFrames),
                static_cast<unsigned long long>(window.skippedInFlight), average, minimum,
                window.intervalMaxMilliseconds);
  return line;
}

std::optional<std::string> DrawPacingRecorder::recordDraw(std::optional<std::uint64_t> frameIndex,
                                                          std::uint64_t nowNanoseconds) {
  if (!windowStartNanoseconds_) windowStartNanoseconds_ = nowNanoseconds;
  // An interval is measured only against an earlier timestamp; a clock that steps back adds none,
  // though the draw is still counted.
  if (lastDrawTimestampNanoseconds_ && nowNanoseconds >= *lastDrawTimestampNanoseconds_) {
    double interval = static_cast<double>(nowNanoseconds - *lastDrawTimestampNanoseconds_) / 1e6;
    window_.intervalSumMilliseconds += interval;
    window_.intervalMinMilliseconds = std::min(window_.intervalMinMilliseconds, interval);
    window_.intervalMaxMilliseconds = std::max(window_.intervalMaxMilliseconds, interval);
  }
  lastDrawTimestampNanoseconds_ = nowNanoseconds;
  ++window_.count;
  // A draw with no frame counts toward the draw rate only; a frame index matching the last drawn
  // one counts as a repeat.
  if (frameIndex) {
    if (!lastDrawnFrameIndex_ || *lastDrawnFrameIndex_ != *frameIndex) {
      ++window_.newFrames;
      lastDrawnFrameIndex_ = frameIndex;
    } else {
      ++window_.repeatedFrames;
    }
  }
  // A clock that has moved back before the window start keeps the window open rather than closing
  // it.
  if (nowNanoseconds < *windowStartNanoseconds_ || nowNanoseconds - *windowStartNanoseconds_ < windowNanoseconds) {
    return std::nullopt;
  }
  std::string line = drawPacingLine(window_, nowNanoseconds - *windowStartNanoseconds_);
  windowStartNanoseconds_ = nowNanoseconds;
  window_ = DrawPacingWindow{};
  return line;
}

}  // namespace halvane
