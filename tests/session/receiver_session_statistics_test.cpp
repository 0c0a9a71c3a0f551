/*
 * Checks ReceiverSessionStatistics, which turns frame arrivals, network frame updates, captured
 * frames and cursor packets into published receiver figures. These are smoothed interval and
 * jitter, frames and megabits per second over windows of at least one second, counters, and the
 * last rendered-frame telemetry. Cursor rates read an injected nanosecond clock held in an atomic,
 * so tests step time by adding to it, while frame timing uses the timestamps passed in. Each
 * published change fires onChange, which the fixture counts, and separate clear calls reset chosen
 * parts of the bookkeeping.
 */
#include "session/receiver_session_statistics.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "session/render_service.h"

namespace halvane {
namespace {

constexpr std::uint64_t kMillisecond = 1'000'000;

// The first sample has nothing to compare with. The second gives a 16 ms interval and zero jitter.
// The third arrives 17 ms later and weights the new interval by 0.12: 16 × 0.88 + 17 × 0.12 =
// 16.12, and jitter is 0 × 0.88 + 0.12 × |17 − 16.12| = 0.1056.
TEST(FrameTimingSnapshot, SmoothsIntervalAndJitter) {
  auto first = NetworkProtocol::nextReceiverFrameTimingSnapshot(std::nullopt, std::nullopt, std::nullopt, 0);
  EXPECT_FALSE(first.smoothedIntervalMilliseconds);
  EXPECT_FALSE(first.smoothedJitterMilliseconds);
  auto second = NetworkProtocol::nextReceiverFrameTimingSnapshot(0, first.smoothedIntervalMilliseconds,
                                                                 first.smoothedJitterMilliseconds, 16 * kMillisecond);
  EXPECT_DOUBLE_EQ(*second.smoothedIntervalMilliseconds, 16.0);
  EXPECT_DOUBLE_EQ(*second.smoothedJitterMilliseconds, 0.0);
  auto third = NetworkProtocol::nextReceiverFrameTimingSnapshot(16 * kMillisecond, second.smoothedIntervalMilliseconds,
                                                                second.smoothedJitterMilliseconds, 33 * kMillisecond);
  EXPECT_NEAR(*third.smoothedIntervalMilliseconds, 16.12, 1e-9);
  EXPECT_NEAR(*third.smoothedJitterMilliseconds, 0.1056, 1e-9);
}

class SessionStatisticsTest : public ::testing::Test {
 protected:
  SessionStatisticsTest() {
    statistics.onChange = [this] { ++changes; };
  }

  // Fills an update for a network frame: sender timestamp index × 100, render timestamp 5 ns after
  // arrival, and a replaced-before-render count of index / 2.
  void applyNetworkFrame(std::uint64_t index, std::int64_t bytes, std::uint64_t arrival) {
    ReceiverFrameProcessingUpdate update;
    update.metadata.frameIndex = index;
    update.metadata.timestampNanoseconds = index * 100;
    update.payloadByteCount = bytes;
    update.renderSource = "decoded_pixel_buffer";
    update.replacedBeforeRenderCount = index / 2;
    update.arrivalNanoseconds = arrival;
    update.renderTimestampNanoseconds = arrival + 5;
    statistics.applyFrameUpdate(update);
  }

  RenderFrameStore store;
  std::atomic<std::uint64_t> clock{1'000};
  // The statistics read time only through this lambda, so the atomic clock can be set exactly and
  // from several threads.
  ReceiverSessionStatistics statistics{store, [this] { return clock.load(); }};
  std::atomic<int> changes{0};
};

TEST_F(SessionStatisticsTest, TimingFollowsArrivalsAndKeepsAnEarlierOneAsThePrevious) {
  const FrameMetadata metadata;
  statistics.updateFrameTimingMetrics(metadata, 0);
  EXPECT_FALSE(statistics.averageFrameIntervalMilliseconds());
  statistics.updateFrameTimingMetrics(metadata, 16 * kMillisecond);
  statistics.updateFrameTimingMetrics(metadata, 33 * kMillisecond);
  EXPECT_NEAR(*statistics.averageFrameIntervalMilliseconds(), 16.12, 1e-9);
  EXPECT_NEAR(*statistics.estimatedJitterMilliseconds(), 0.1056, 1e-9);
  EXPECT_FALSE(statistics.latestFrameLatencyMilliseconds());

  // An arrival earlier than the last one leaves the published values alone but becomes the
  // previous arrival, so the next interval is 36 − 20 = 16 ms.
  statistics.updateFrameTimingMetrics(metadata, 20 * kMillisecond);  // earlier: values unchanged
  EXPECT_NEAR(*statistics.averageFrameIntervalMilliseconds(), 16.12, 1e-9);
  statistics.updateFrameTimingMetrics(metadata, 36 * kMillisecond);  // measured from 20 ms
  EXPECT_NEAR(*statistics.averageFrameIntervalMilliseconds(), 16.12 * 0.88 + 16.0 * 0.12, 1e-9);
  // Five calls, each publishing latency, interval and jitter, give 15 notifications.
  EXPECT_EQ(changes, 5 * 3);  // latency, interval, jitter on every call
}

TEST_F(SessionStatisticsTest, AOneSecondWindowOfFiftyOneFramesGivesFramesAndMegabitsPerSecond) {
  // Frames 0 to 49 arrive every 20 ms, ending at 980 ms, so the window has not yet spanned a
  // second and no rate is published.
  for (std::uint64_t k = 0; k < 50; ++k) applyNetworkFrame(k, 10'000, k * 20 * kMillisecond);
  EXPECT_FALSE(statistics.receivedFramesPerSecond());
  applyNetworkFrame(50, 10'000, 1'000 * kMillisecond);
  EXPECT_DOUBLE_EQ(*statistics.receivedFramesPerSecond(), 51.0);
  // 51 frames of 10,000 bytes are 4,080,000 bits over one second, or 4.08 Mbit/s; the replaced
  // count 25 is frame 50's.
  EXPECT_DOUBLE_EQ(*statistics.receivedMegabitsPerSecond(), 4.08);
  EXPECT_EQ(statistics.receivedFrameCount(), 51u);
  EXPECT_EQ(statistics.renderSourceDescription(), "decoded_pixel_buffer");
  EXPECT_EQ(statistics.replacedBeforeRenderCount(), 25u);
  const auto telemetry = statistics.lastRenderedFrameTelemetry();
  ASSERT_TRUE(telemetry);
  EXPECT_EQ(*telemetry, (ReceiverRenderedFrameTelemetry{50, 5000, std::nullopt, 1'000 * kMillisecond,
                                                        1'000 * kMillisecond + 5}));
  // The next window starts with the frame after the closing one.
  applyNetworkFrame(51, 10'000, 1'500 * kMillisecond);
  applyNetworkFrame(52, 10'000, 2'000 * kMillisecond);
  // Frames 51 and 52 over the second from 1000 to 2000 ms give 2 per second.
  EXPECT_DOUBLE_EQ(*statistics.receivedFramesPerSecond(), 2.0);
}

// The -500 bytes add nothing, but their three frames still count: 4 frames and 1000 bytes over 2
// s.
TEST_F(SessionStatisticsTest, ANegativeByteCountAddsFramesButNoBytes) {
  statistics.updateInboundMetrics(-500, 3, 0);
  statistics.updateInboundMetrics(1'000, 1, 2'000 * kMillisecond);
  EXPECT_DOUBLE_EQ(*statistics.receivedFramesPerSecond(), 2.0);
  EXPECT_DOUBLE_EQ(*statistics.receivedMegabitsPerSecond(), 1'000 * 8 / 2.0 / 1e6);
}

// Captured frames count the gap in indices, so frame 6 after 4 counts 2 and frame 12 counts 6;
// each 2×1 frame is taken as 8 bytes. The two renders beforehand leave one frame replaced in the
// shared store, which the statistics report.
TEST_F(SessionStatisticsTest, SampledCaptureFramesCountTheFramesSkippedBetweenThem) {
  RenderService renderService(store);
  renderService.prepare();
  renderService.render(DecodedFrame{});
  renderService.render(DecodedFrame{});
  FrameMetadata metadata;
  metadata.width = 2;
  metadata.height = 1;
  for (std::uint64_t index : {0, 1, 2, 3, 4, 6}) {
    metadata.frameIndex = index;
    statistics.applyDirectFrame(metadata, index * 100 * kMillisecond);
  }
  EXPECT_FALSE(statistics.receivedFramesPerSecond());
  metadata.frameIndex = 12;
  statistics.applyDirectFrame(metadata, 1'200 * kMillisecond);
  EXPECT_EQ(statistics.receivedFrameCount(), 13u);
  // 1 + 1 + 1 + 1 + 1 + 2 + 6 frames of 8 bytes over 1.2 s.
  EXPECT_DOUBLE_EQ(*statistics.receivedFramesPerSecond(), 13 / 1.2);
  EXPECT_DOUBLE_EQ(*statistics.receivedMegabitsPerSecond(), 13 * 8 * 8 / 1.2 / 1e6);
  EXPECT_EQ(statistics.replacedBeforeRenderCount(), 1u);
  EXPECT_FALSE(statistics.lastRenderedFrameTelemetry());
}

// A width and height of 2^40 overflow a 64-bit product, and index UINT64_MAX cannot be
// incremented; the count stays at UINT64_MAX and the rate stays positive.
TEST_F(SessionStatisticsTest, HugeCaptureSizesAndIndicesDoNotWrap) {
  FrameMetadata metadata;
  metadata.width = std::int64_t{1} << 40;
  metadata.height = std::int64_t{1} << 40;
  metadata.frameIndex = UINT64_MAX;
  statistics.applyDirectFrame(metadata, 0);
  statistics.applyDirectFrame(metadata, 2'000 * kMillisecond);
  EXPECT_EQ(statistics.receivedFrameCount(), UINT64_MAX);
  EXPECT_GT(*statistics.receivedMegabitsPerSecond(), 0.0);
}

TEST_F(SessionStatisticsTest, CursorPacketRateOverOneSecondWindows) {
  statistics.recordReceivedCursorPacket();  // opens the window at 1000 and counts
  for (int packet = 0; packet < 8; ++packet) {
    clock += 100 * kMillisecond;
    statistics.recordReceivedCursorPacket();
  }
  EXPECT_FALSE(statistics.cursorPacketsReceivedPerSecond());
  clock += 200 * kMillisecond;
  const int before = changes;
  statistics.recordReceivedCursorPacket();
  // The tenth packet closes a one-second window, giving 10 per second with a single notification.
  EXPECT_DOUBLE_EQ(*statistics.cursorPacketsReceivedPerSecond(), 10.0);
  EXPECT_EQ(changes, before + 1);

  statistics.clearCursorWindow();
  // After clearing, packets at 0, 500 and 1000 ms give 3 per second.
  statistics.recordReceivedCursorPacket();
  clock += 500 * kMillisecond;
  statistics.recordReceivedCursorPacket();
  clock += 500 * kMillisecond;
  statistics.recordReceivedCursorPacket();
  EXPECT_DOUBLE_EQ(*statistics.cursorPacketsReceivedPerSecond(), 3.0);
}

// Two threads record packets and advance the shared clock while this thread keeps clearing the
// window and the published rate. Nothing is asserted beyond completing.
TEST_F(SessionStatisticsTest, CursorPacketsFromTwoQueuesRaceSafelyWithMainThreadResets) {
  std::atomic<bool> stop{false};
  std::vector<std::thread> queues;
  for (int queue = 0; queue < 2; ++queue) {
    queues.emplace_back([&] {
      while (!stop) {
        clock += kMillisecond;
        statistics.recordReceivedCursorPacket();
      }
    });
  }
  for (int round = 0; round < 2000; ++round) {
    statistics.clearCursorWindow();
    statistics.setCursorPacketsReceivedPerSecond(std::nullopt);
    (void)statistics.cursorPacketsReceivedPerSecond();
  }
  stop = true;
  for (auto& thread : queues) thread.join();
}

TEST_F(SessionStatisticsTest, ClearsTheBookkeepingEachResetNames) {
  FrameMetadata metadata;
  metadata.width = 1;
  metadata.height = 1;
  metadata.frameIndex = 10;
  statistics.applyDirectFrame(metadata, 0);
  applyNetworkFrame(1, 100, 0);

  // After this clear only the frames that follow count. Index 13 after the kept 10 counts 3 and
  // the repeat of 13 counts 1, so 4 frames over one second.
  statistics.clearBookkeepingKeepingDirectFrameIndex();
  EXPECT_FALSE(statistics.lastRenderedFrameTelemetry());
  metadata.frameIndex = 13;  // counted as 3 frames: the last capture index was kept
  statistics.applyDirectFrame(metadata, 0);
  statistics.applyDirectFrame(metadata, 1'000 * kMillisecond);
  EXPECT_DOUBLE_EQ(*statistics.receivedFramesPerSecond(), 4.0);

  statistics.clearTimingAndWindows();
  EXPECT_TRUE(statistics.averageFrameIntervalMilliseconds());  // published values stay until set
  statistics.applyDirectFrame(metadata, 5'000 * kMillisecond);  // counted as 1 frame, new window
  statistics.applyDirectFrame(metadata, 6'000 * kMillisecond);
  EXPECT_DOUBLE_EQ(*statistics.receivedFramesPerSecond(), 2.0);
}

}  // namespace
}  // namespace halvane
