#include <gtest/gtest.h>

#include "latency_stats.h"

namespace halvane::sender {
namespace {

constexpr std::uint64_t kMs = 1'000'000;

struct ExchangeCase {
  const char* name;
  HeartbeatExchange exchange;
  std::optional<std::int64_t> roundTrip;
  std::optional<std::int64_t> offset;
};

TEST(LatencyStats, RoundTripAndOffsetFromFourTimestamps) {
  const std::vector<ExchangeCase> cases = {
      // Same clock, 1 ms each way, 0.5 ms spent in the receiver.
      {"same clock", {100 * kMs, 101 * kMs, 101 * kMs + kMs / 2, 102 * kMs + kMs / 2}, 2 * kMs, 0},
      // Receiver clock 5 s ahead, symmetric 2 ms paths.
      {"receiver ahead", {10 * kMs, 5012 * kMs, 5013 * kMs, 15 * kMs}, 4 * kMs, 5000 * kMs},
      // Receiver clock far behind ours: the unsigned differences wrap to negative offsets.
      {"receiver behind", {9000 * kMs, 1 * kMs, 2 * kMs, 9003 * kMs}, 2 * kMs, -9000 * static_cast<std::int64_t>(kMs)},
      // Asymmetric paths (3 ms out, 1 ms back) shift the offset by half the difference.
      {"asymmetric", {0, 3 * kMs, 3 * kMs, 4 * kMs}, 4 * kMs, 1 * kMs},
      {"reply before origin", {10 * kMs, 11 * kMs, 11 * kMs, 9 * kMs}, std::nullopt, 3 * kMs / 2},
      {"receiver transmit before receive", {0, 5 * kMs, 4 * kMs, 10 * kMs}, std::nullopt, -static_cast<std::int64_t>(kMs) / 2},
      {"receiver held longer than the round trip", {0, 1 * kMs, 20 * kMs, 10 * kMs}, std::nullopt, 11 * kMs / 2},
  };
  for (const auto& test : cases) {
    EXPECT_EQ(roundTripNanoseconds(test.exchange), test.roundTrip) << test.name;
    EXPECT_EQ(clockOffsetNanoseconds(test.exchange), test.offset) << test.name;
  }
}

TEST(LatencyStats, OffsetThatDoesNotFitIsRefused) {
  EXPECT_FALSE(clockOffsetNanoseconds({0, static_cast<std::uint64_t>(INT64_MAX), static_cast<std::uint64_t>(INT64_MAX), 0}));
}

TEST(LatencyStats, CaptureToStoreCorrectsByTheOffset) {
  // Captured at 1 s on our clock; stored at 6.012 s on a receiver clock 5 s ahead of ours.
  EXPECT_EQ(captureToStoreNanoseconds(1000 * kMs, 6012 * kMs, 5000 * kMs), 12 * kMs);
  EXPECT_EQ(captureToStoreNanoseconds(9000 * kMs, 12 * kMs, -9000 * static_cast<std::int64_t>(kMs)), 12 * kMs);
  EXPECT_FALSE(captureToStoreNanoseconds(0, static_cast<std::uint64_t>(INT64_MAX), INT64_MIN));
}

TEST(LatencyStats, NearestRankPercentile) {
  std::vector<double> values;
  for (int value = 100; value >= 1; --value) values.push_back(value);
  EXPECT_EQ(percentile(values, 50), 50);
  EXPECT_EQ(percentile(values, 95), 95);
  EXPECT_EQ(percentile(values, 99), 99);
  EXPECT_EQ(percentile(values, 100), 100);
  EXPECT_EQ(percentile({7}, 50), 7);
  EXPECT_EQ(percentile({7}, 99), 7);
  EXPECT_EQ(percentile({1, 2, 3}, 50), 2);
  EXPECT_EQ(percentile({1, 2}, 50), 1);
  EXPECT_FALSE(percentile({}, 50));
  EXPECT_FALSE(percentile({1}, 0));
  EXPECT_FALSE(percentile({1}, 101));
}

HeartbeatPayload reply(std::uint64_t origin, std::uint64_t receive, std::uint64_t transmit) {
  HeartbeatPayload payload;
  payload.originTimestampNanoseconds = origin;
  payload.receiveTimestampNanoseconds = receive;
  payload.transmitTimestampNanoseconds = transmit;
  return payload;
}

HeartbeatPayload withFrame(HeartbeatPayload payload, std::uint64_t index, std::uint64_t senderTimestamp,
                           std::uint64_t receiverTimestamp) {
  payload.renderedFrameIndex = index;
  payload.renderedFrameSenderTimestampNanoseconds = senderTimestamp;
  payload.renderedFrameReceiverArrivalTimestampNanoseconds = receiverTimestamp;
  payload.renderedFrameReceiverTimestampNanoseconds = receiverTimestamp;
  return payload;
}

TEST(LatencyTracker, IgnoresHeartbeatsThatAreNoReplies) {
  LatencyTracker tracker;
  HeartbeatPayload notAReply;
  notAReply.transmitTimestampNanoseconds = 5;
  EXPECT_FALSE(tracker.recordReply(notAReply, 10));
  EXPECT_TRUE(tracker.roundTripMilliseconds().empty());
}

TEST(LatencyTracker, CountsEachRenderedFrameOnceAndUsesTheQuickestExchangesOffset) {
  LatencyTracker tracker;
  constexpr std::uint64_t ahead = 5000 * kMs;  // receiver clock ahead of ours
  // Quick, symmetric exchange: 1 ms each way, offset exactly 5 s.
  EXPECT_TRUE(tracker.recordReply(reply(100 * kMs, 101 * kMs + ahead, 101 * kMs + ahead), 102 * kMs));
  EXPECT_EQ(tracker.reportedFrameCount(), 0u);
  // A slow exchange, 9 ms out and 1 ms back, whose own offset would be 4 ms off; its frame was
  // captured at 150 ms and stored 20 ms later.
  EXPECT_TRUE(tracker.recordReply(withFrame(reply(200 * kMs, 209 * kMs + ahead, 209 * kMs + ahead), 7, 150 * kMs,
                                            170 * kMs + ahead),
                                  210 * kMs));
  // The same frame reported again is not a new sample.
  EXPECT_TRUE(tracker.recordReply(withFrame(reply(300 * kMs, 301 * kMs + ahead, 301 * kMs + ahead), 7, 150 * kMs,
                                            170 * kMs + ahead),
                                  302 * kMs));
  EXPECT_TRUE(tracker.recordReply(withFrame(reply(400 * kMs, 401 * kMs + ahead, 401 * kMs + ahead), 8, 380 * kMs,
                                            392 * kMs + ahead),
                                  402 * kMs));
  EXPECT_EQ(tracker.reportedFrameCount(), 2u);
  ASSERT_EQ(tracker.latencyMilliseconds().size(), 2u);
  EXPECT_DOUBLE_EQ(tracker.latencyMilliseconds()[0], 20);
  EXPECT_DOUBLE_EQ(tracker.latencyMilliseconds()[1], 12);
  EXPECT_EQ(tracker.roundTripMilliseconds(), (std::vector<double>{2, 10, 2, 2}));
  EXPECT_EQ(tracker.clockOffsetNanoseconds(), static_cast<std::int64_t>(ahead));
}

}  // namespace
}  // namespace halvane::sender
