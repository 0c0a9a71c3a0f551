/*
 * Declares the figures a sender run ends with and the functions that assemble and render them.
 * They are the raw counters kept by the session, percentile summaries of the latency samples and
 * the clock offset. makeReport assembles them, and there are two renderings.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "latency_stats.h"

namespace halvane::sender {

// samples is the count summarized; each percentile is empty when there were no samples.
struct PercentileSummary {
  std::size_t samples = 0;
  std::optional<double> p50;
  std::optional<double> p95;
  std::optional<double> p99;
};

PercentileSummary summarize(const std::vector<double>& values);

// The session counts these as it sends and receives; framesNotSent has the video thread's skipped
// frames added when the report is made.
struct SenderCounters {
  std::uint64_t framesSent = 0;
  std::uint64_t keyFramesSent = 0;
  std::uint64_t keyFrameRequestsReceived = 0;
  std::uint64_t framesCorrupted = 0;
  std::uint64_t framesNotSent = 0;  // encoder failures, a full send queue, no connection
  std::uint64_t chunksSent = 0;
  std::uint64_t chunksDropped = 0;
  std::uint64_t audioFramesSent = 0;
  std::uint64_t cursorSamplesSent = 0;
  std::uint64_t heartbeatsSent = 0;
  std::uint64_t badVersionHeartbeatsSent = 0;
  std::uint64_t heartbeatRepliesReceived = 0;
  std::uint64_t reconnects = 0;
};

struct SenderReport {
  SenderCounters counters;
  std::uint64_t framesReported = 0;
  PercentileSummary latencyMilliseconds;
  PercentileSummary roundTripMilliseconds;
  std::optional<double> clockOffsetMilliseconds;
  double elapsedSeconds = 0;
  std::optional<std::string> failure;
};

SenderReport makeReport(const SenderCounters& counters, const LatencyTracker& tracker, double elapsedSeconds,
                        std::optional<std::string> failure);

// Lines for the terminal.
std::string formatReport(const SenderReport& report);

// The same figures as a JSON object; an absent figure is null.
std::string reportJson(const SenderReport& report);

}  // namespace halvane::sender
