/*
 * Turns the session's counters and the LatencyTracker's samples into a SenderReport, then renders
 * it as terminal lines or as indented JSON. Percentiles are taken at the 50th, 95th and 99th ranks
 * of each sample set. An absent figure, such as a percentile of no samples or an offset never
 * measured, shows as "-" in the text and as null in the JSON.
 */
#include "sender_report.h"

#include <cstdio>
#include <nlohmann/json.hpp>

namespace halvane::sender {

namespace {

// Formats two decimals with the unit, e.g. 12.3456 becomes "12.35 ms".
std::string milliseconds(const std::optional<double>& value) {
  if (!value) return "-";
  char text[32];
  std::snprintf(text, sizeof text, "%.2f ms", *value);
  return text;
}

nlohmann::json optionalNumber(const std::optional<double>& value) {
  return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

nlohmann::json summaryJson(const PercentileSummary& summary) {
  return {{"samples", summary.samples},
          {"p50", optionalNumber(summary.p50)},
          {"p95", optionalNumber(summary.p95)},
          {"p99", optionalNumber(summary.p99)}};
}

}  // namespace

// percentile takes its vector by value, so each of the three calls works on its own copy and the
// tracker's samples are left as they are.
PercentileSummary summarize(const std::vector<double>& values) {
  return {values.size(), percentile(values, 50), percentile(values, 95), percentile(values, 99)};
}

SenderReport makeReport(const SenderCounters& counters, const LatencyTracker& tracker, double elapsedSeconds,
                        std::optional<std::string> failure) {
  SenderReport report;
  report.counters = counters;
  report.framesReported = tracker.reportedFrameCount();
  report.latencyMilliseconds = summarize(tracker.latencyMilliseconds());
  report.roundTripMilliseconds = summarize(tracker.roundTripMilliseconds());
  // Converts nanoseconds to milliseconds: an offset of -2,500,000 ns reports as -2.50 ms. With no
  // offset measured the field stays empty.
  if (const auto offset = tracker.clockOffsetNanoseconds()) report.clockOffsetMilliseconds = static_cast<double>(*offset) / 1e6;
  report.elapsedSeconds = elapsedSeconds;
  report.failure = std::move(failure);
  return report;
}

// Lines built with snprintf are cut off at 255 characters.
std::string formatReport(const SenderReport& report) {
  const SenderCounters& counters = report.counters;
  std::string text;
  char line[256];
  // The failure text follows ", failed: " only when the run failed; a completed run prints just
  // the duration, e.g. "Run: 10.00 s".
  std::snprintf(line, sizeof line, "Run: %.2f s%s%s\n", report.elapsedSeconds, report.failure ? ", failed: " : "",
                report.failure ? report.failure->c_str() : "");
  text += line;
  // framesReported comes from the tracker, counting frames the receiver's heartbeat replies
  // reported, not from the send counters.
  std::snprintf(line, sizeof line, "Frames: %llu sent (%llu key frames, %llu corrupted, %llu not sent), %llu reported rendered\n",
                static_cast<unsigned long long>(counters.framesSent), static_cast<unsigned long long>(counters.keyFramesSent),
                static_cast<unsigned long long>(counters.framesCorrupted),
                static_cast<unsigned long long>(counters.framesNotSent),
                static_cast<unsigned long long>(report.framesReported));
  text += line;
  std::snprintf(line, sizeof line, "Key-frame requests received: %llu\n",
                static_cast<unsigned long long>(counters.keyFrameRequestsReceived));
  text += line;
  // The sample counts come from the summaries, so they count stored samples, not heartbeats or
  // frames sent.
  text += "Capture-to-store latency (" + std::to_string(report.latencyMilliseconds.samples) +
          " frames): p50 " + milliseconds(report.latencyMilliseconds.p50) + ", p95 " +
          milliseconds(report.latencyMilliseconds.p95) + ", p99 " + milliseconds(report.latencyMilliseconds.p99) + "\n";
  text += "Round trip (" + std::to_string(report.roundTripMilliseconds.samples) + " heartbeats): p50 " +
          milliseconds(report.roundTripMilliseconds.p50) + ", p95 " + milliseconds(report.roundTripMilliseconds.p95) +
          ", p99 " + milliseconds(report.roundTripMilliseconds.p99) + "; clock offset " +
          milliseconds(report.clockOffsetMilliseconds) + "\n";
  std::snprintf(line, sizeof line,
                "Heartbeats: %llu sent (%llu of version 3), %llu replies; audio frames %llu; pointer samples %llu; "
                "UDP chunks %llu sent, %llu dropped; reconnects %llu\n",
                static_cast<unsigned long long>(counters.heartbeatsSent),
                static_cast<unsigned long long>(counters.badVersionHeartbeatsSent),
                static_cast<unsigned long long>(counters.heartbeatRepliesReceived),
                static_cast<unsigned long long>(counters.audioFramesSent),
                static_cast<unsigned long long>(counters.cursorSamplesSent),
                static_cast<unsigned long long>(counters.chunksSent), static_cast<unsigned long long>(counters.chunksDropped),
                static_cast<unsigned long long>(counters.reconnects));
  text += line;
  return text;
}

// Key names mirror the fields, and the nested summaries carry samples plus p50, p95 and p99.
std::string reportJson(const SenderReport& report) {
  const SenderCounters& counters = report.counters;
  nlohmann::json json = {
      {"elapsedSeconds", report.elapsedSeconds},
      {"failure", report.failure ? nlohmann::json(*report.failure) : nlohmann::json(nullptr)},
      {"framesSent", counters.framesSent},
      {"keyFramesSent", counters.keyFramesSent},
      {"framesCorrupted", counters.framesCorrupted},
      {"framesNotSent", counters.framesNotSent},
      {"framesReported", report.framesReported},
      {"keyFrameRequestsReceived", counters.keyFrameRequestsReceived},
      {"latencyMilliseconds", summaryJson(report.latencyMilliseconds)},
      {"roundTripMilliseconds", summaryJson(report.roundTripMilliseconds)},
      {"clockOffsetMilliseconds", optionalNumber(report.clockOffsetMilliseconds)},
      {"heartbeatsSent", counters.heartbeatsSent},
      {"badVersionHeartbeatsSent", counters.badVersionHeartbeatsSent},
      {"heartbeatRepliesReceived", counters.heartbeatRepliesReceived},
      {"audioFramesSent", counters.audioFramesSent},
      {"cursorSamplesSent", counters.cursorSamplesSent},
      {"chunksSent", counters.chunksSent},
      {"chunksDropped", counters.chunksDropped},
      {"reconnects", counters.reconnects},
  };
  // Indented by two spaces and ended with a newline, so the file ends in a complete line.
  return json.dump(2) + "\n";
}

}  // namespace halvane::sender
