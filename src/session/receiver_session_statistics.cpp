/*
 * Turns per-frame and per-cursor-packet events into the published receive statistics and the
 * bookkeeping behind them. Network frames enter through applyFrameUpdate and capture-card frames
 * through applyDirectFrame. Both feed updateFrameTimingMetrics, which smooths arrival intervals
 * and jitter, and updateInboundMetrics, which accumulates frames and payload bytes over windows of
 * at least one second before publishing rates. Every published field is written through assign, so
 * each write fires onChange once, while arrival timestamps, smoothing state, window counters and
 * rendered-frame telemetry change silently. Cursor packets keep a separate window under
 * cursorLock_ and may be recorded from any thread, and the clear functions reset chosen parts of
 * the bookkeeping between sessions.
 */
#include "session/receiver_session_statistics.h"

#include <cmath>
#include <utility>

#include "support/clock.h"

namespace halvane {
namespace {

// One-second threshold for closing both the inbound window and the cursor rate window.
constexpr std::uint64_t kNanosecondsPerSecond = 1'000'000'000;
// Weight of a new sample in the exponential averages, so the old average keeps 0.88. Example: a
// smoothed 16 ms and a new 20 ms interval give 16 × 0.88 + 20 × 0.12 = 16.48 ms.
constexpr double kSmoothingWeight = 0.12;

// Adds without wrapping: a sum past 2^64 − 1 clamps to UINT64_MAX, so counters stop at the top
// instead of falling back to small values.
std::uint64_t saturatingAdd(std::uint64_t left, std::uint64_t right) {
  std::uint64_t sum = 0;
  return __builtin_add_overflow(left, right, &sum) ? UINT64_MAX : sum;
}

// Multiplies with the same clamp. It is used for bytes per frame times frame count.
std::uint64_t saturatingMultiply(std::uint64_t left, std::uint64_t right) {
  std::uint64_t product = 0;
  return __builtin_mul_overflow(left, right, &product) ? UINT64_MAX : product;
}

}  // namespace

namespace NetworkProtocol {

ReceiverFrameTimingSnapshot nextReceiverFrameTimingSnapshot(std::optional<std::uint64_t> previousArrivalNanoseconds,
                                                            std::optional<double> previousSmoothedIntervalMilliseconds,
                                                            std::optional<double> previousSmoothedJitterMilliseconds,
                                                            std::uint64_t arrivalNanoseconds) {
  if (!previousArrivalNanoseconds || arrivalNanoseconds < *previousArrivalNanoseconds) {
    return {previousSmoothedIntervalMilliseconds, previousSmoothedJitterMilliseconds};
  }
  // Converts nanoseconds to milliseconds. The order check above guarantees that the subtraction
  // cannot wrap.
  const double interval = static_cast<double>(arrivalNanoseconds - *previousArrivalNanoseconds) / 1'000'000.0;
  // The first measured interval seeds the average directly.
  const double smoothedInterval =
      previousSmoothedIntervalMilliseconds
          ? *previousSmoothedIntervalMilliseconds * (1 - kSmoothingWeight) + interval * kSmoothingWeight
          : interval;
  // Deviation is taken from the already-updated average, so the very first interval yields 0
  // jitter. Continuing the 16.48 ms example, |20 − 16.48| = 3.52, and a previous jitter of 1 ms
  // becomes 1 × 0.88 + 3.52 × 0.12 ≈ 1.30 ms.
  const double deviation = std::fabs(interval - smoothedInterval);
  const double smoothedJitter =
      previousSmoothedJitterMilliseconds
          ? *previousSmoothedJitterMilliseconds * (1 - kSmoothingWeight) + deviation * kSmoothingWeight
          : deviation;
  return {smoothedInterval, smoothedJitter};
}

}  // namespace NetworkProtocol

// An empty Clock falls back to monotonicNanoseconds, so now_ is always callable. Only a reference
// to the frame store is kept, so the store must outlive this object.
ReceiverSessionStatistics::ReceiverSessionStatistics(RenderFrameStore& frameStore, Clock now)
    : frameStore_(frameStore), now_(now ? std::move(now) : Clock(monotonicNanoseconds)) {}

// Writes a published field and fires onChange even when the value is unchanged, so listeners must
// tolerate repeated notifications.
template <typename Value>
void ReceiverSessionStatistics::assign(Value& field, Value value) {
  field = std::move(value);
  if (onChange) onChange();
}

// Publishes the smoothed frame interval and jitter for one arrival, after updating the private
// smoothing state.
void ReceiverSessionStatistics::updateFrameTimingMetrics(const FrameMetadata&, std::uint64_t arrivalNanoseconds) {
  // Latency is not measured here, so each frame publishes it as empty, and this onChange fires
  // before the timing ones below.
  assign(latestFrameLatencyMilliseconds_, std::optional<double>());
  const auto snapshot = NetworkProtocol::nextReceiverFrameTimingSnapshot(
      lastFrameArrivalNanoseconds_, smoothedIntervalMilliseconds_, smoothedJitterMilliseconds_, arrivalNanoseconds);
  // Stored unconditionally, even for an out-of-order arrival, so the next interval is measured
  // from this one.
  lastFrameArrivalNanoseconds_ = arrivalNanoseconds;
  smoothedIntervalMilliseconds_ = snapshot.smoothedIntervalMilliseconds;
  smoothedJitterMilliseconds_ = snapshot.smoothedJitterMilliseconds;
  assign(averageFrameIntervalMilliseconds_, snapshot.smoothedIntervalMilliseconds);
  assign(estimatedJitterMilliseconds_, snapshot.smoothedJitterMilliseconds);
}

// Accumulates frames and payload bytes into the current window. Once at least a second has passed
// since the window opened, it publishes frame and megabit rates and opens a new window at this
// timestamp. The call that opens a window also counts toward it.
void ReceiverSessionStatistics::updateInboundMetrics(std::int64_t payloadByteCount, std::uint64_t frameCount,
                                                     std::uint64_t atNanoseconds) {
  if (!inboundWindowStartNanoseconds_) inboundWindowStartNanoseconds_ = atNanoseconds;
  const std::uint64_t start = *inboundWindowStartNanoseconds_;
  // Both counts come from the sender (sizes, frame indices); they saturate instead of wrapping.
  const std::uint64_t bytes = payloadByteCount > 0 ? static_cast<std::uint64_t>(payloadByteCount) : 0;
  inboundWindowFrameCount_ = saturatingAdd(inboundWindowFrameCount_, frameCount);
  inboundWindowPayloadBytes_ = saturatingAdd(inboundWindowPayloadBytes_, saturatingMultiply(bytes, frameCount));
  // A timestamp before the window start keeps accumulating without publishing, so the window
  // closes only on a later, in-order sample.
  if (atNanoseconds < start || atNanoseconds - start < kNanosecondsPerSecond) return;

  // Example: 60 frames of 50,000 bytes over 1.0 s publish 60 frames per second and 60 × 50,000 × 8
  // / 1 / 1,000,000 = 24 Mbit/s.
  const double seconds = static_cast<double>(atNanoseconds - start) / static_cast<double>(kNanosecondsPerSecond);
  assign(receivedFramesPerSecond_, std::optional<double>(static_cast<double>(inboundWindowFrameCount_) / seconds));
  assign(receivedMegabitsPerSecond_,
         std::optional<double>(static_cast<double>(inboundWindowPayloadBytes_) * 8 / seconds / 1'000'000));
  // The closing sample's frames and bytes belong to the window just published, and the new window
  // starts empty.
  inboundWindowStartNanoseconds_ = atNanoseconds;
  inboundWindowFrameCount_ = 0;
  inboundWindowPayloadBytes_ = 0;
}

// Counts one cursor packet in a window kept apart from the frame window, and publishes packets per
// second once a second has passed.
void ReceiverSessionStatistics::recordReceivedCursorPacket() {
  const std::uint64_t now = now_();
  {
    std::lock_guard lock(cursorLock_);
    // The first packet opens the window with a count of one and publishes nothing, so no onChange
    // fires.
    if (!cursorInboundWindowStartNanoseconds_) {
      cursorInboundWindowStartNanoseconds_ = now;
      cursorInboundPacketCount_ = 1;
      return;
    }
    const std::uint64_t start = *cursorInboundWindowStartNanoseconds_;
    ++cursorInboundPacketCount_;
    if (now < start || now - start < kNanosecondsPerSecond) return;
    cursorPacketsReceivedPerSecond_ =
        static_cast<double>(cursorInboundPacketCount_) * 1e9 / static_cast<double>(now - start);
    cursorInboundWindowStartNanoseconds_ = now;
    cursorInboundPacketCount_ = 0;
  }
  // onChange runs after the lock is released, so a listener that reads
  // cursorPacketsReceivedPerSecond(), which takes the same std::mutex, is not blocked by it.
  if (onChange) onChange();
}

// Network path: counts one frame with its reported payload size, then publishes the render source
// and the replaced count. The telemetry write fires no onChange, and the received count grows by
// one with saturation.
void ReceiverSessionStatistics::applyFrameUpdate(const ReceiverFrameProcessingUpdate& update) {
  updateFrameTimingMetrics(update.metadata, update.arrivalNanoseconds);
  updateInboundMetrics(update.payloadByteCount, 1, update.arrivalNanoseconds);
  assign(renderSourceDescription_, update.renderSource);
  assign(replacedBeforeRenderCount_, update.replacedBeforeRenderCount);
  lastRenderedFrameTelemetry_ = ReceiverRenderedFrameTelemetry{
      update.metadata.frameIndex, update.metadata.timestampNanoseconds,
      update.metadata.encodeCompleteTimestampNanoseconds, update.arrivalNanoseconds,
      update.renderTimestampNanoseconds};
  assign(receivedFrameCount_, saturatingAdd(receivedFrameCount_, 1));
}

// Capture-card path: the payload size is estimated from the frame dimensions, and the frame count
// from how far the frame index has advanced since the last sample.
void ReceiverSessionStatistics::applyDirectFrame(const FrameMetadata& metadata, std::uint64_t arrivalNanoseconds) {
  updateFrameTimingMetrics(metadata, arrivalNanoseconds);

  std::int64_t bytes = 0;
  // Assumes four bytes per pixel. An overflowing product clamps to INT64_MAX, and a zero or
  // negative dimension counts as no bytes.
  if (metadata.width > 0 && metadata.height > 0 &&
      (__builtin_mul_overflow(metadata.width, metadata.height, &bytes) || __builtin_mul_overflow(bytes, 4, &bytes))) {
    bytes = INT64_MAX;
  } else if (metadata.width <= 0 || metadata.height <= 0) {
    bytes = 0;
  }

  std::uint64_t frames = 1;
  // Example: a last sampled index of 100 and a current index of 103 count 3 frames. A first
  // sample, or an index that did not advance, counts 1.
  if (lastDirectFrameTelemetryIndex_ && *lastDirectFrameTelemetryIndex_ < metadata.frameIndex) {
    frames = metadata.frameIndex - *lastDirectFrameTelemetryIndex_;
  }
  lastDirectFrameTelemetryIndex_ = metadata.frameIndex;

  updateInboundMetrics(bytes, frames, arrivalNanoseconds);
  // The count is derived from the index rather than incremented, so index 0 reports one frame
  // received.
  assign(receivedFrameCount_, saturatingAdd(metadata.frameIndex, 1));
  // Read from the frame store, which counts frames overwritten before being drawn.
  assign(replacedBeforeRenderCount_, frameStore_.replacedBeforeRenderCount());
}

// Takes cursorLock_ because recordReceivedCursorPacket writes this value from network queues.
std::optional<double> ReceiverSessionStatistics::cursorPacketsReceivedPerSecond() const {
  std::lock_guard lock(cursorLock_);
  return cursorPacketsReceivedPerSecond_;
}

void ReceiverSessionStatistics::setReceivedFrameCount(std::uint64_t value) { assign(receivedFrameCount_, value); }
void ReceiverSessionStatistics::setLatestFrameLatencyMilliseconds(std::optional<double> value) {
  assign(latestFrameLatencyMilliseconds_, value);
}
void ReceiverSessionStatistics::setAverageFrameIntervalMilliseconds(std::optional<double> value) {
  assign(averageFrameIntervalMilliseconds_, value);
}
void ReceiverSessionStatistics::setEstimatedJitterMilliseconds(std::optional<double> value) {
  assign(estimatedJitterMilliseconds_, value);
}
void ReceiverSessionStatistics::setReceivedFramesPerSecond(std::optional<double> value) {
  assign(receivedFramesPerSecond_, value);
}
void ReceiverSessionStatistics::setReceivedMegabitsPerSecond(std::optional<double> value) {
  assign(receivedMegabitsPerSecond_, value);
}
// Writes under cursorLock_ and notifies after releasing it, in the same way as
// recordReceivedCursorPacket.
void ReceiverSessionStatistics::setCursorPacketsReceivedPerSecond(std::optional<double> value) {
  {
    std::lock_guard lock(cursorLock_);
    cursorPacketsReceivedPerSecond_ = value;
  }
  if (onChange) onChange();
}
void ReceiverSessionStatistics::setRenderSourceDescription(std::string value) {
  assign(renderSourceDescription_, std::move(value));
}
void ReceiverSessionStatistics::setReplacedBeforeRenderCount(std::uint64_t value) {
  assign(replacedBeforeRenderCount_, value);
}

// Leaves lastDirectFrameTelemetryIndex_ intact, so a later capture-card frame still counts its
// frames from the previous sample.
void ReceiverSessionStatistics::clearBookkeepingKeepingDirectFrameIndex() {
  clearArrivalTimingAndInboundWindow();
  lastRenderedFrameTelemetry_.reset();
  clearCursorWindow();
}

// Because no previous index is left, the next direct frame counts as one frame.
void ReceiverSessionStatistics::clearTimingAndWindows() {
  clearArrivalTimingAndInboundWindow();
  lastDirectFrameTelemetryIndex_.reset();
}

// After this, the next arrival has no predecessor, so it publishes an empty interval and jitter.
// The following arrival then publishes its gap as the interval with 0 jitter, and the next inbound
// sample opens a fresh window.
void ReceiverSessionStatistics::clearArrivalTimingAndInboundWindow() {
  lastFrameArrivalNanoseconds_.reset();
  smoothedIntervalMilliseconds_.reset();
  smoothedJitterMilliseconds_.reset();
  inboundWindowStartNanoseconds_.reset();
  inboundWindowFrameCount_ = 0;
  inboundWindowPayloadBytes_ = 0;
}

// Takes the lock because network queues may be recording cursor packets at the same time.
void ReceiverSessionStatistics::clearCursorWindow() {
  std::lock_guard lock(cursorLock_);
  cursorInboundWindowStartNanoseconds_.reset();
  cursorInboundPacketCount_ = 0;
}

}  // namespace halvane
