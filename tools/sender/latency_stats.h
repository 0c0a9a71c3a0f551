#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "protocol/control_messages.h"

namespace halvane::sender {

// One heartbeat round trip: t1 our transmit, t2 the receiver's receive, t3 the receiver's transmit
// of the reply, t4 our arrival of the reply. t1 and t4 are on our clock, t2 and t3 on the
// receiver's.
struct HeartbeatExchange {
  std::uint64_t originNanoseconds = 0;
  std::uint64_t receiveNanoseconds = 0;
  std::uint64_t transmitNanoseconds = 0;
  std::uint64_t arrivalNanoseconds = 0;
};

// Time on the wire both ways, without the receiver's own handling time; nothing when the
// timestamps are not in order on either clock.
std::optional<std::int64_t> roundTripNanoseconds(const HeartbeatExchange& exchange);

// Receiver clock minus our clock, ((t2 - t1) + (t3 - t4)) / 2; nothing when it does not fit.
std::optional<std::int64_t> clockOffsetNanoseconds(const HeartbeatExchange& exchange);

// Capture on our clock to the receiver's store time, brought onto our clock by the offset.
std::optional<std::int64_t> captureToStoreNanoseconds(std::uint64_t senderTimestampNanoseconds,
                                                      std::uint64_t receiverStoreNanoseconds,
                                                      std::int64_t clockOffsetNanoseconds);

// Nearest-rank percentile (0 < percent <= 100) of the values; nothing for no values.
std::optional<double> percentile(std::vector<double> values, double percent);

// Collects round-trip times and capture-to-store latencies from heartbeat replies. The clock offset
// comes from the exchange with the shortest round trip seen so far: queueing delays make the offset
// of a slow exchange lopsided, the quickest one is the closest to symmetric.
class LatencyTracker {
 public:
  static constexpr std::size_t kMaxSamples = 1'000'000;

  // False when the reply is not an answer to one of our heartbeats.
  bool recordReply(const HeartbeatPayload& reply, std::uint64_t arrivalNanoseconds);

  const std::vector<double>& roundTripMilliseconds() const { return roundTripMilliseconds_; }
  const std::vector<double>& latencyMilliseconds() const { return latencyMilliseconds_; }
  std::uint64_t reportedFrameCount() const { return reportedFrameCount_; }
  std::optional<std::int64_t> clockOffsetNanoseconds() const { return bestOffsetNanoseconds_; }

 private:
  std::vector<double> roundTripMilliseconds_;
  std::vector<double> latencyMilliseconds_;
  std::uint64_t reportedFrameCount_ = 0;
  std::optional<std::uint64_t> lastReportedFrameIndex_;
  std::optional<std::int64_t> bestRoundTripNanoseconds_;
  std::optional<std::int64_t> bestOffsetNanoseconds_;
};

}  // namespace halvane::sender
