#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

namespace halvane {

// The counters of one pacing window.
struct DrawPacingWindow {
  std::uint64_t count = 0;
  std::uint64_t newFrames = 0;
  std::uint64_t repeatedFrames = 0;
  std::uint64_t skippedInFlight = 0;
  double intervalSumMilliseconds = 0;
  // The greatest finite double means no interval has been measured yet.
  double intervalMinMilliseconds = std::numeric_limits<double>::max();
  double intervalMaxMilliseconds = 0;
};

// "[Metal][Pacing] draw=...Hz new=...Hz repeat=N skipped=N interval avg/min/max=a/b/cms"
std::string drawPacingLine(const DrawPacingWindow& window, std::uint64_t elapsedNanoseconds);

// Counts draws, new and repeated frames and skipped refreshes, and closes a window every two
// seconds with one pacing line.
class DrawPacingRecorder {
 public:
  static constexpr std::uint64_t windowNanoseconds = 2'000'000'000;

  void recordSkippedInFlight() { ++window_.skippedInFlight; }

  // One counted draw at `nowNanoseconds`, showing the frame with that index or no frame. Returns
  // the pacing line when this draw closes a window.
  std::optional<std::string> recordDraw(std::optional<std::uint64_t> frameIndex, std::uint64_t nowNanoseconds);

  const DrawPacingWindow& window() const { return window_; }

 private:
  std::optional<std::uint64_t> lastDrawTimestampNanoseconds_;
  std::optional<std::uint64_t> windowStartNanoseconds_;
  DrawPacingWindow window_;
  std::optional<std::uint64_t> lastDrawnFrameIndex_;
};

}  // namespace halvane
