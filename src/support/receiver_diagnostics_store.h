#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>

namespace halvane {

// The latest diagnostic texts for the stats window: pacing lines, audio status, the newest
// capture frame and a bounded list of recent log lines. Read and written on the main thread only;
// producers on other queues hop to the main thread first.
class ReceiverDiagnosticsStore {
 public:
  static constexpr std::size_t maxLogLines = 80;
  using WallClock = std::chrono::system_clock;
  using ChangeObserver = std::function<void()>;

  static ReceiverDiagnosticsStore& shared();

  // The clock is injectable so that the "HH:mm:ss" prefix can be checked at a known time.
  explicit ReceiverDiagnosticsStore(std::function<WallClock::time_point()> now = WallClock::now);

  const std::string& capturePacingText() const { return capturePacingText_; }
  const std::string& drawPacingText() const { return drawPacingText_; }
  const std::string& audioStatusText() const { return audioStatusText_; }
  const std::string& latestFrameText() const { return latestFrameText_; }
  const std::deque<std::string>& recentLogLines() const { return recentLogLines_; }
  WallClock::time_point lastUpdated() const { return lastUpdated_; }

  void setCapturePacingText(std::string text);
  void setDrawPacingText(std::string text);
  void setAudioStatusText(std::string text);

  void recordLog(const std::string& message);
  void recordCaptureFrame(std::uint64_t index, std::int64_t width, std::int64_t height, const std::string& format);

  std::string exportText() const;

  // Called after every assignment to one of the published texts, the log list or lastUpdated.
  void setOnChange(ChangeObserver observer) { onChange_ = std::move(observer); }

 private:
  void changed();

  std::function<WallClock::time_point()> now_;
  std::string capturePacingText_ = "Waiting for capture frames";
  std::string drawPacingText_ = "Waiting for display draws";
  std::string audioStatusText_ = "Waiting for audio setup";
  std::string latestFrameText_ = "No frame yet";
  std::deque<std::string> recentLogLines_;
  WallClock::time_point lastUpdated_;
  ChangeObserver onChange_;
};

}  // namespace halvane
