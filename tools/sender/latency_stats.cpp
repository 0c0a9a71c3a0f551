/*
 * Computes heartbeat timing from four timestamps, as NTP does: origin and arrival on the sender's
 * clock, receive and transmit on the receiver's. LatencyTracker records round trips in
 * milliseconds and takes the clock offset from the exchange with the smallest round trip so far.
 * It uses that offset to turn a rendered frame's sender and receiver timestamps into
 * capture-to-store latency. Each calculation returns nothing on overflow or on stamps in an
 * impossible order.
 */
#include "latency_stats.h"

#include <algorithm>
#include <cmath>

namespace halvane::sender {

namespace {

// The signed distance from `from` to `to` on one clock; the two may lie in either order.
std::int64_t difference(std::uint64_t to, std::uint64_t from) { return static_cast<std::int64_t>(to - from); }

double milliseconds(std::int64_t nanoseconds) { return static_cast<double>(nanoseconds) / 1e6; }

}  // namespace

// The round trip is the total time minus the time held at the receiver. Origin 0, receive 100,
// transmit 130 and arrival 50 give 50 - 30 = 20 ns.
std::optional<std::int64_t> roundTripNanoseconds(const HeartbeatExchange& exchange) {
  if (exchange.arrivalNanoseconds < exchange.originNanoseconds) return std::nullopt;
  if (exchange.transmitNanoseconds < exchange.receiveNanoseconds) return std::nullopt;
  const std::uint64_t total = exchange.arrivalNanoseconds - exchange.originNanoseconds;
  const std::uint64_t held = exchange.transmitNanoseconds - exchange.receiveNanoseconds;
  // Time held longer than the whole round trip, or a result beyond int64, means bad stamps.
  if (held > total || total - held > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
  return static_cast<std::int64_t>(total - held);
}

// The offset is ((receive - origin) + (transmit - arrival)) / 2. With the stamps above, (100 + 80)
// / 2 = 90, so the receiver's clock runs about 90 ns ahead. The division truncates toward zero.
std::optional<std::int64_t> clockOffsetNanoseconds(const HeartbeatExchange& exchange) {
  const std::int64_t outbound = difference(exchange.receiveNanoseconds, exchange.originNanoseconds);
  const std::int64_t inbound = difference(exchange.transmitNanoseconds, exchange.arrivalNanoseconds);
  std::int64_t sum = 0;
  if (__builtin_add_overflow(outbound, inbound, &sum)) return std::nullopt;
  return sum / 2;
}

// Store time minus send time, less the offset: stamps 1000 and 1500 with offset 90 give 410 ns.
std::optional<std::int64_t> captureToStoreNanoseconds(std::uint64_t senderTimestampNanoseconds,
                                                      std::uint64_t receiverStoreNanoseconds,
                                                      std::int64_t clockOffsetNanoseconds) {
  const std::int64_t apart = difference(receiverStoreNanoseconds, senderTimestampNanoseconds);
  std::int64_t latency = 0;
  if (__builtin_sub_overflow(apart, clockOffsetNanoseconds, &latency)) return std::nullopt;
  return latency;
}

// Nearest rank on a sorted copy: 10 values at 90 percent give rank ceil(9) = 9, the ninth
// smallest. NaN fails !(percent > 0) and is rejected.
std::optional<double> percentile(std::vector<double> values, double percent) {
  if (values.empty() || !(percent > 0) || percent > 100) return std::nullopt;
  std::sort(values.begin(), values.end());
  const auto rank = static_cast<std::size_t>(std::ceil(percent / 100.0 * static_cast<double>(values.size())));
  return values[std::clamp<std::size_t>(rank, 1, values.size()) - 1];
}

bool LatencyTracker::recordReply(const HeartbeatPayload& reply, std::uint64_t arrivalNanoseconds) {
  // Replies that lack an origin or receive stamp are rejected.
  if (!reply.originTimestampNanoseconds || !reply.receiveTimestampNanoseconds) return false;
  const HeartbeatExchange exchange{*reply.originTimestampNanoseconds, *reply.receiveTimestampNanoseconds,
                                   reply.transmitTimestampNanoseconds, arrivalNanoseconds};
  const auto roundTrip = roundTripNanoseconds(exchange);
  const auto offset = sender::clockOffsetNanoseconds(exchange);
  if (!roundTrip || !offset) return false;
  // Samples beyond kMaxSamples are dropped, but the best-offset update below still runs.
  if (roundTripMilliseconds_.size() < kMaxSamples) roundTripMilliseconds_.push_back(milliseconds(*roundTrip));
  // With <=, a tie takes the newer exchange's offset.
  if (!bestRoundTripNanoseconds_ || *roundTrip <= *bestRoundTripNanoseconds_) {
    bestRoundTripNanoseconds_ = roundTrip;
    bestOffsetNanoseconds_ = offset;
  }

  if (!reply.renderedFrameIndex || !reply.renderedFrameSenderTimestampNanoseconds ||
      !reply.renderedFrameReceiverTimestampNanoseconds) {
    return true;
  }
  // Only the last index is kept, so a frame repeated in back-to-back replies is counted once.
  if (lastReportedFrameIndex_ == reply.renderedFrameIndex) return true;
  lastReportedFrameIndex_ = reply.renderedFrameIndex;
  ++reportedFrameCount_;
  // An exchange was recorded earlier in this call, so bestOffsetNanoseconds_ is set by now.
  const auto latency = captureToStoreNanoseconds(*reply.renderedFrameSenderTimestampNanoseconds,
                                                 *reply.renderedFrameReceiverTimestampNanoseconds,
                                                 *bestOffsetNanoseconds_);
  if (latency && latencyMilliseconds_.size() < kMaxSamples) latencyMilliseconds_.push_back(milliseconds(*latency));
  return true;
}

}  // namespace halvane::sender
