/*
 * Tests AudioPlaybackService against ScriptedAudioOutput. The output's shared Script records
 * opens, stops, the running flag and the buffers handed over, and lets a test consume buffers as
 * the audio thread would. Consumption reports are posted to a ManualMainThread and only change
 * queuedBufferCount when drained. The tests cover opening on the first frame, which frames are
 * accepted given the header's frame count and payload length, the eight-buffer limit that flushes
 * on a ninth frame, stale reports after a flush or after the service is gone, stop and restart,
 * and what happens when no output device opens.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "session/audio_playback_service.h"
#include "session/scripted_audio_output.h"
#include "support/log.h"
#include "support/main_thread.h"

namespace halvane {
namespace {

// Only rate, channel count and frame count are set. The service tests below show that only the
// frame count affects what is played.
BinaryAudioHeader headerFor(std::int64_t frameCount, double sampleRateHz = 48'000, std::int64_t channelCount = 2) {
  BinaryAudioHeader header;
  header.sampleRateHz = sampleRateHz;
  header.channelCount = channelCount;
  header.frameCount = frameCount;
  return header;
}

// Each byte is seed + i*13 modulo 256, so payloads from different seeds differ and a queued slice
// can be compared with its source.
Bytes patternBytes(std::size_t size, std::uint8_t seed) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(seed + i * 13);
  return Bytes::copyOf(bytes);
}

class AudioPlaybackServiceTest : public ::testing::Test {
 protected:
  // The Script is shared with the output, so the test can still inspect it after the output is
  // moved into the service.
  void SetUp() override { service = AudioPlaybackService::create(mainThread, std::make_unique<ScriptedAudioOutput>(script)); }

  // One 10 ms frame whose bytes start at `seed`.
  Bytes playTenMilliseconds(std::uint8_t seed) {
    // 480 frames of 4 bytes make 1920 bytes, which is 10 ms at the header's default rate of 48000.
    Bytes payload = patternBytes(1'920, seed);
    service->play(headerFor(480), payload);
    return payload;
  }

  ManualMainThread mainThread;
  std::shared_ptr<ScriptedAudioOutput::Script> script = std::make_shared<ScriptedAudioOutput::Script>();
  std::shared_ptr<AudioPlaybackService> service;
};

// No prepare call is made: the first play opens the output once, starts it and queues the whole
// payload.
TEST_F(AudioPlaybackServiceTest, FirstFrameOpensAndStartsTheOutputWithoutPrepare) {
  const Bytes payload = playTenMilliseconds(1);
  EXPECT_TRUE(service->isPrepared());
  EXPECT_EQ(script->openCount, 1);
  EXPECT_TRUE(script->running);
  ASSERT_EQ(script->pending.size(), 1u);
  EXPECT_EQ(script->pending[0].samples, payload);
  EXPECT_EQ(service->queuedBufferCount(), 1);
}

struct FrameCase {
  std::string name;
  std::int64_t frameCount;
  std::size_t payloadBytes;
  bool played;
};

// Makes gtest print the case name rather than the raw struct bytes.
void PrintTo(const FrameCase& frameCase, std::ostream* stream) { *stream << frameCase.name; }

class AudioFrameAcceptanceTest : public AudioPlaybackServiceTest, public ::testing::WithParamInterface<FrameCase> {};

// An accepted frame queues exactly frameCount*4 bytes from the start of the payload. For example,
// 2 frames from a 13-byte payload queue the first 8 bytes.
TEST_P(AudioFrameAcceptanceTest, PlaysExactlyTheAnnouncedFramesOrDropsTheFrame) {
  const FrameCase& frameCase = GetParam();
  const Bytes payload = patternBytes(frameCase.payloadBytes, 7);
  service->play(headerFor(frameCase.frameCount), payload);

  EXPECT_TRUE(service->isPrepared()) << "every frame prepares, even one that is then dropped";
  if (frameCase.played) {
    ASSERT_EQ(script->pending.size(), 1u);
    const std::size_t bytes = static_cast<std::size_t>(frameCase.frameCount) * 4;
    EXPECT_EQ(script->pending[0].samples, payload.slice(0, bytes));
    EXPECT_EQ(service->queuedBufferCount(), 1);
  } else {
    EXPECT_TRUE(script->pending.empty());
    EXPECT_EQ(service->queuedBufferCount(), 0);
  }
}

// The cases bound the frame count: a payload one byte short, zero or negative counts, and 48001
// frames are dropped, while 48000 frames play. The count 2^62+1 times 4 wraps to 4 in 64 bits,
// which a 64-byte payload would cover, so this case fails only if the size check avoids the wrap.
INSTANTIATE_TEST_SUITE_P(
    Frames, AudioFrameAcceptanceTest,
    ::testing::Values(FrameCase{"TenMillisecondsWithWholePayload", 480, 1'920, true},
                      FrameCase{"PayloadOneByteShort", 480, 1'919, false},
                      FrameCase{"OnlyTheAnnouncedBytesOfALongerPayload", 2, 13, true},
                      FrameCase{"ZeroFrames", 0, 64, false},
                      FrameCase{"NegativeFrameCount", -480, 1'920, false},
                      FrameCase{"OneSecond", 48'000, 192'000, true},
                      FrameCase{"LongerThanOneSecond", 48'001, 192'004, false},
                      FrameCase{"AboveTheUnsigned32BitRange", std::int64_t{1} << 32, 64, false},
                      FrameCase{"ByteSizeThatWrapsAround", (std::int64_t{1} << 62) + 1, 64, false},
                      FrameCase{"LargestFrameCount", std::numeric_limits<std::int64_t>::max(), 64, false}),
    [](const ::testing::TestParamInfo<FrameCase>& info) { return info.param.name; });

// The header says 44100 Hz mono, yet 441 frames still take 4 bytes each and the whole payload is
// queued.
TEST_F(AudioPlaybackServiceTest, HeaderRateAndChannelsAreNotConsulted) {
  const Bytes payload = patternBytes(441 * 4, 3);
  service->play(headerFor(441, 44'100, 1), payload);
  ASSERT_EQ(script->pending.size(), 1u);
  EXPECT_EQ(script->pending[0].samples, payload);
}

// Eight buffers may wait. The ninth stops the output once, drops the eight, starts again and
// leaves only the ninth queued.
TEST_F(AudioPlaybackServiceTest, NinthWaitingFrameFlushesTheQueueAndStaysAlone) {
  for (std::uint8_t seed = 0; seed < 8; ++seed) playTenMilliseconds(seed);
  EXPECT_EQ(service->queuedBufferCount(), 8);
  EXPECT_EQ(script->stopCount, 0);

  const Bytes ninth = playTenMilliseconds(100);
  EXPECT_EQ(script->stopCount, 1);
  EXPECT_TRUE(script->running) << "the flush starts the output again";
  ASSERT_EQ(script->pending.size(), 1u);
  EXPECT_EQ(script->pending[0].samples, ninth);
  EXPECT_EQ(service->queuedBufferCount(), 1);
}

// Consumption reports are posted to the main thread, so the count drops only when drain runs the
// posted tasks.
TEST_F(AudioPlaybackServiceTest, ConsumedReportsLowerTheCountOnTheMainThread) {
  for (std::uint8_t seed = 0; seed < 3; ++seed) playTenMilliseconds(seed);
  script->consumeOldest();
  script->consumeOldest();
  EXPECT_EQ(service->queuedBufferCount(), 3) << "reports only take effect on the main thread";
  mainThread.drain();
  EXPECT_EQ(service->queuedBufferCount(), 1);
  script->consumeOldest();
  mainThread.drain();
  EXPECT_EQ(service->queuedBufferCount(), 0);
}

// The report for a buffer consumed before the flush runs after it, and must not subtract from the
// new count of one.
TEST_F(AudioPlaybackServiceTest, ReportOfABufferConsumedBeforeAFlushLeavesTheNewCountAlone) {
  for (std::uint8_t seed = 0; seed < 8; ++seed) playTenMilliseconds(seed);
  // Consumed on the audio thread, but the main thread plays the ninth frame before the report runs.
  script->consumeOldest();
  playTenMilliseconds(100);
  ASSERT_EQ(service->queuedBufferCount(), 1);
  mainThread.drain();
  EXPECT_EQ(service->queuedBufferCount(), 1) << "the ninth frame is still waiting";
}

// The report is fired after the service is destroyed. It still posts one task, and running that
// task must do nothing.
TEST_F(AudioPlaybackServiceTest, ReportAfterTheServiceIsGoneDoesNothing) {
  playTenMilliseconds(1);
  ScriptedAudioOutput::Pending pending = std::move(script->pending.front());
  script->pending.clear();
  service.reset();
  pending.onConsumed();
  EXPECT_EQ(mainThread.drain(), 1u);
}

// Stop empties the queue and stops the output but keeps the service prepared. The next frame
// starts the output again without reopening it.
TEST_F(AudioPlaybackServiceTest, StopDiscardsAndTheNextFrameRestarts) {
  playTenMilliseconds(1);
  playTenMilliseconds(2);
  service->stop();
  EXPECT_EQ(service->queuedBufferCount(), 0);
  EXPECT_FALSE(script->running);
  EXPECT_TRUE(script->pending.empty());
  EXPECT_TRUE(service->isPrepared());

  const Bytes next = playTenMilliseconds(3);
  EXPECT_EQ(script->openCount, 1) << "a stopped service only restarts";
  EXPECT_TRUE(script->running);
  ASSERT_EQ(script->pending.size(), 1u);
  EXPECT_EQ(script->pending[0].samples, next);
  EXPECT_EQ(service->queuedBufferCount(), 1);
}

// Prepare on a stopped service restarts the open output rather than opening a second one.
TEST_F(AudioPlaybackServiceTest, PrepareAfterStopRestartsTheOutput) {
  service->prepare();
  service->stop();
  ASSERT_FALSE(script->running);
  service->prepare();
  EXPECT_TRUE(script->running);
  EXPECT_EQ(script->openCount, 1);
}

// While open fails, only the first frame and each prepare call try to open, so three frames plus
// one prepare make two opens. Only one log line is written, and it starts with the no-device text.
// Once open succeeds, prepare recovers and frames play again.
TEST_F(AudioPlaybackServiceTest, WithoutADeviceFramesAreDroppedUntilPrepareFindsOne) {
  std::vector<std::string> lines;
  setLogObserver([&lines](const std::string& line) { lines.push_back(line); });
  script->openSucceeds = false;

  for (std::uint8_t seed = 0; seed < 3; ++seed) playTenMilliseconds(seed);
  service->prepare();
  EXPECT_FALSE(service->isPrepared());
  EXPECT_EQ(script->openCount, 2) << "frames do not look for the device again; prepare() does";
  EXPECT_TRUE(script->pending.empty());
  EXPECT_EQ(service->queuedBufferCount(), 0);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("[Audio] no audio output device", 0), 0u) << lines[0];

  script->openSucceeds = true;
  service->prepare();
  EXPECT_TRUE(service->isPrepared());
  EXPECT_TRUE(script->running);
  const Bytes payload = playTenMilliseconds(9);
  ASSERT_EQ(script->pending.size(), 1u);
  EXPECT_EQ(script->pending[0].samples, payload);
  setLogObserver(nullptr);
}

}  // namespace
}  // namespace halvane
