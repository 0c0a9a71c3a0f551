#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "protocol/media_records.h"
#include "session/frame_pipeline_update.h"
#include "session/render_frame_store.h"

namespace halvane {

// The last network frame handed to the renderer, echoed in heartbeat replies.
struct ReceiverRenderedFrameTelemetry {
  std::uint64_t frameIndex = 0;
  std::uint64_t senderTimestampNanoseconds = 0;
  std::optional<std::uint64_t> senderEncodeTimestampNanoseconds;
  std::uint64_t receiverArrivalTimestampNanoseconds = 0;
  std::uint64_t receiverRenderTimestampNanoseconds = 0;
  bool operator==(const ReceiverRenderedFrameTelemetry&) const = default;
};

struct ReceiverFrameTimingSnapshot {
  std::optional<double> smoothedIntervalMilliseconds;
  std::optional<double> smoothedJitterMilliseconds;
  bool operator==(const ReceiverFrameTimingSnapshot&) const = default;
};

namespace NetworkProtocol {

// Exponential smoothing (weight 0.12) of the arrival interval and of its deviation from the new
// smoothed interval. An arrival without a previous one, or earlier than it, changes nothing.
ReceiverFrameTimingSnapshot nextReceiverFrameTimingSnapshot(std::optional<std::uint64_t> previousArrivalNanoseconds,
                                                            std::optional<double> previousSmoothedIntervalMilliseconds,
                                                            std::optional<double> previousSmoothedJitterMilliseconds,
                                                            std::uint64_t arrivalNanoseconds);

}  // namespace NetworkProtocol

// A session's frame and cursor figures for the stats window and the telemetry that heartbeat
// replies carry. The session coordinator owns one and forwards onChange as its own.
//
// Every published value has a single writer and calls onChange once after every assignment,
// changed or not. Everything runs on the main thread except recordReceivedCursorPacket(), which
// the network queues call: the cursor window and cursorPacketsReceivedPerSecond sit under a lock
// of their own, and their onChange runs on the network queue that made the change.
class ReceiverSessionStatistics {
 public:
  using Clock = std::function<std::uint64_t()>;

  // `now` is the monotonic clock in nanoseconds; `frameStore` is read by applyDirectFrame.
  explicit ReceiverSessionStatistics(RenderFrameStore& frameStore = RenderFrameStore::shared(), Clock now = {});
  ReceiverSessionStatistics(const ReceiverSessionStatistics&) = delete;
  ReceiverSessionStatistics& operator=(const ReceiverSessionStatistics&) = delete;

  std::function<void()> onChange;

  // The operations.
  void updateFrameTimingMetrics(const FrameMetadata& metadata, std::uint64_t arrivalNanoseconds);
  void updateInboundMetrics(std::int64_t payloadByteCount, std::uint64_t frameCount, std::uint64_t atNanoseconds);
  void recordReceivedCursorPacket();
  void applyFrameUpdate(const ReceiverFrameProcessingUpdate& update);
  void applyDirectFrame(const FrameMetadata& metadata, std::uint64_t arrivalNanoseconds);

  // Published values (main thread, except the cursor rate: any thread).
  std::uint64_t receivedFrameCount() const { return receivedFrameCount_; }
  std::optional<double> latestFrameLatencyMilliseconds() const { return latestFrameLatencyMilliseconds_; }
  std::optional<double> averageFrameIntervalMilliseconds() const { return averageFrameIntervalMilliseconds_; }
  std::optional<double> estimatedJitterMilliseconds() const { return estimatedJitterMilliseconds_; }
  std::optional<double> receivedFramesPerSecond() const { return receivedFramesPerSecond_; }
  std::optional<double> receivedMegabitsPerSecond() const { return receivedMegabitsPerSecond_; }
  std::optional<double> cursorPacketsReceivedPerSecond() const;
  const std::string& renderSourceDescription() const { return renderSourceDescription_; }
  std::uint64_t replacedBeforeRenderCount() const { return replacedBeforeRenderCount_; }

  // Assignments the coordinator makes itself (starting a session, capture-card mode); each calls
  // onChange like any other.
  void setReceivedFrameCount(std::uint64_t value);
  void setLatestFrameLatencyMilliseconds(std::optional<double> value);
  void setAverageFrameIntervalMilliseconds(std::optional<double> value);
  void setEstimatedJitterMilliseconds(std::optional<double> value);
  void setReceivedFramesPerSecond(std::optional<double> value);
  void setReceivedMegabitsPerSecond(std::optional<double> value);
  void setCursorPacketsReceivedPerSecond(std::optional<double> value);
  void setRenderSourceDescription(std::string value);
  void setReplacedBeforeRenderCount(std::uint64_t value);

  // Bookkeeping (no published value changes, so no onChange).
  std::optional<ReceiverRenderedFrameTelemetry> lastRenderedFrameTelemetry() const { return lastRenderedFrameTelemetry_; }
  // Starting a network session: everything except the last sampled capture-card frame index.
  void clearBookkeepingKeepingDirectFrameIndex();
  // Starting the capture card: frame timing, the inbound window and the sampled capture-card frame
  // index; the cursor window stays.
  void clearTimingAndWindows();
  // A hello or a closed connection.
  void clearCursorWindow();

 private:
  void clearArrivalTimingAndInboundWindow();
  template <typename Value>
  void assign(Value& field, Value value);

  RenderFrameStore& frameStore_;
  Clock now_;

  std::uint64_t receivedFrameCount_ = 0;
  std::optional<double> latestFrameLatencyMilliseconds_;
  std::optional<double> averageFrameIntervalMilliseconds_;
  std::optional<double> estimatedJitterMilliseconds_;
  std::optional<double> receivedFramesPerSecond_;
  std::optional<double> receivedMegabitsPerSecond_;
  std::string renderSourceDescription_ = "-";
  std::uint64_t replacedBeforeRenderCount_ = 0;

  std::optional<std::uint64_t> lastFrameArrivalNanoseconds_;
  std::optional<double> smoothedIntervalMilliseconds_;
  std::optional<double> smoothedJitterMilliseconds_;
  std::optional<std::uint64_t> inboundWindowStartNanoseconds_;
  std::uint64_t inboundWindowFrameCount_ = 0;
  std::uint64_t inboundWindowPayloadBytes_ = 0;
  std::optional<std::uint64_t> lastDirectFrameTelemetryIndex_;
  std::optional<ReceiverRenderedFrameTelemetry> lastRenderedFrameTelemetry_;

  mutable std::mutex cursorLock_;
  std::optional<std::uint64_t> cursorInboundWindowStartNanoseconds_;
  std::uint64_t cursorInboundPacketCount_ = 0;
  std::optional<double> cursorPacketsReceivedPerSecond_;
};

}  // namespace halvane
