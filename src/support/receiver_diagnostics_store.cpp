/*
 * Holds the stats window's texts and its recent log lines. Each setter or recorder stores its text
 * and then calls changed(), which forwards to the observer if one is set. exportText() joins
 * everything into a plain-text report.
 */
#include "support/receiver_diagnostics_store.h"

#include <ctime>

namespace halvane {
namespace {

std::string localTimeOfDay(ReceiverDiagnosticsStore::WallClock::time_point when) {
  std::time_t seconds = ReceiverDiagnosticsStore::WallClock::to_time_t(when);
  std::tm local{};
  // localtime_r fills the caller's struct, so concurrent calls do not share a static result.
  localtime_r(&seconds, &local);
  char text[16];
  std::strftime(text, sizeof text, "%H:%M:%S", &local);
  return text;
}

}  // namespace

ReceiverDiagnosticsStore& ReceiverDiagnosticsStore::shared() {
  // Created on first use and never deleted, so it stays valid for the rest of the process.
  static ReceiverDiagnosticsStore* instance = new ReceiverDiagnosticsStore();
  return *instance;
}

ReceiverDiagnosticsStore::ReceiverDiagnosticsStore(std::function<WallClock::time_point()> now)
    : now_(std::move(now)), lastUpdated_(now_()) {}

void ReceiverDiagnosticsStore::setCapturePacingText(std::string text) {
  capturePacingText_ = std::move(text);
  changed();
}

void ReceiverDiagnosticsStore::setDrawPacingText(std::string text) {
  drawPacingText_ = std::move(text);
  changed();
}

void ReceiverDiagnosticsStore::setAudioStatusText(std::string text) {
  audioStatusText_ = std::move(text);
  changed();
}

void ReceiverDiagnosticsStore::recordLog(const std::string& message) {
  WallClock::time_point now = now_();
  // Each line is prefixed with the local time and two spaces, as in "14:03:07  Connected"; past 80
  // lines the oldest are dropped.
  recentLogLines_.push_back(localTimeOfDay(now) + "  " + message);
  while (recentLogLines_.size() > maxLogLines) recentLogLines_.pop_front();
  changed();
  lastUpdated_ = now;
  changed();
}

void ReceiverDiagnosticsStore::recordCaptureFrame(std::uint64_t index, std::int64_t width, std::int64_t height,
                                                  const std::string& format) {
  // Renders as, for example, "Frame 12  1920x1080  nv12".
  latestFrameText_ = "Frame " + std::to_string(index) + "  " + std::to_string(width) + "x" + std::to_string(height) +
                     "  " + format;
  changed();
  lastUpdated_ = now_();
  changed();
}

std::string ReceiverDiagnosticsStore::exportText() const {
  std::string text = "Halvane Stats for Nerds";
  text += "\nCapture: " + capturePacingText_;
  text += "\nDisplay: " + drawPacingText_;
  text += "\nAudio: " + audioStatusText_;
  text += "\nLatest Frame: " + latestFrameText_;
  text += "\n\nRecent Logs:";
  for (const std::string& line : recentLogLines_) text += "\n" + line;
  return text;
}

void ReceiverDiagnosticsStore::changed() {
  if (onChange_) onChange_();
}

}  // namespace halvane
