/*
 * Tests the receiver decode pipeline. Frames enter through enqueueBinaryVideoFrame or
 * enqueueVideoEnvelope, are ordered by frame index and decoded by an injected decoder. They are
 * then drawn into a RenderFrameStore through a RenderService and reported through the frame-ready
 * and error callbacks. The fixture wires a ScriptedDecoder and a settable clock into the pipeline
 * and collects updates and errors under a mutex. It calls sync() so that every queued step has run
 * before results are read. The tests cover key-frame gating, late and missing frames, gap skipping
 * by arrival time, the waiting limit, failures, reset, raw-frame size checks, logging and a real
 * encoded stream.
 */
#include "session/frame_decode_pipeline.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "protocol/control_messages.h"
#include "session/decoder_service.h"
#include "session/test_video_encoder.h"
#include "support/clock.h"
#include "support/log.h"

namespace halvane {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using namespace std::chrono_literals;

// Bounds the wait in waitUntilHeld, so a hold that never happens fails the test instead of hanging
// it.
constexpr auto kTimeout = 20s;
// Nanoseconds per millisecond. Arrival times and the clock are both in nanoseconds, so 12 *
// kMillisecond is the 12 ms gap threshold tested below.
constexpr std::uint64_t kMillisecond = 1'000'000;

// Stands in for the decoder where the test needs to control timing and outcome: it records what it
// was given, can fail chosen frames and can hold the decode queue until released. Raw frames pass
// through unchanged, like DecoderService's.
class ScriptedDecoder final : public VideoFrameDecoder {
 public:
  // Used for JSON video envelopes: the payload becomes the pixel data with a fixed stride of 4,
  // which the envelope test sees as renderSource "decoded_bytes".
  DecodedFrame decode(const VideoPacket& packet) override {
    DecodedFrame frame;
    frame.metadata = packet.metadata;
    frame.pixelData = packet.payload;
    frame.bytesPerRow = 4;
    return frame;
  }

  // The index and payload size are recorded before the hold, raw and fail checks. A held or failed
  // frame therefore still shows up in decoded(), which lists what reached the decoder, not what
  // was drawn.
  DecodedFrame decodeEncodedFrame(const EncodedFrame& encoded) override {
    {
      std::unique_lock lock(mutex_);
      decoded_.push_back(encoded.metadata.frameIndex);
      payloadSizes_.push_back(encoded.payload.size());
      // A held index parks the decode thread here until release(). Setting held_ and notifying
      // wakes waitUntilHeld, so a test can queue more frames behind a decode known to be in
      // progress.
      if (holdIndices_.contains(encoded.metadata.frameIndex)) {
        held_ = true;
        changed_.notify_all();
        // The wait gives up mutex_ while blocked, so release() can take the lock and clear
        // holding_.
        changed_.wait(lock, [this] { return !holding_; });
      }
    }
    DecodedFrame frame;
    frame.metadata = encoded.metadata;
    // Raw frames return before the fail check, so failAt has no effect on a rawBGRA frame. Stride
    // and format come from the frame's own source fields.
    if (encoded.codec == VideoCodec::rawBGRA) {
      frame.pixelData = encoded.payload;
      frame.bytesPerRow = encoded.sourceBytesPerRow;
      frame.pixelFormat = encoded.sourcePixelFormat;
      return frame;
    }
    // A failed frame comes back with neither a pixel buffer nor pixel data. The failure and
    // logging tests show the pipeline treating this as undecodable and not drawing it.
    if (failIndices_.contains(encoded.metadata.frameIndex)) return frame;
    // Success yields a 2x2 I420 buffer, which the log test reads as hasPB=true, hasData=false,
    // bpr=2.
    frame.pixelBuffer = PixelBuffer::allocate(PixelBufferFormat::i420, 2, 2);
    frame.bytesPerRow = 2;
    frame.pixelFormat = PixelFormat::yuv420;
    return frame;
  }

  // failIndices_ is read on the decode thread without mutex_, so set it before enqueueing the
  // frames it affects.
  void failAt(std::uint64_t index) { failIndices_.insert(index); }
  // One holding_ flag covers every hold index. Once release() clears it, a later index in
  // holdIndices_ still marks held_ but passes straight through the wait.
  void holdAt(std::uint64_t index) {
    std::lock_guard lock(mutex_);
    holdIndices_.insert(index);
    holding_ = true;
  }
  void waitUntilHeld() {
    std::unique_lock lock(mutex_);
    ASSERT_TRUE(changed_.wait_for(lock, kTimeout, [this] { return held_; }));
  }
  void release() {
    std::lock_guard lock(mutex_);
    holding_ = false;
    changed_.notify_all();
  }
  // Returns a copy taken under the lock, so a test can read it while decoding continues.
  std::vector<std::uint64_t> decoded() const {
    std::lock_guard lock(mutex_);
    return decoded_;
  }
  std::vector<std::size_t> payloadSizes() const {
    std::lock_guard lock(mutex_);
    return payloadSizes_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::uint64_t> decoded_;
  std::vector<std::size_t> payloadSizes_;
  std::set<std::uint64_t> failIndices_;
  std::set<std::uint64_t> holdIndices_;
  bool holding_ = false;
  bool held_ = false;
};

class FrameDecodePipelineTest : public ::testing::Test {
 protected:
  // The callbacks run on the pipeline's side, so each one appends under mutex and notifies
  // changed.
  FrameDecodePipelineTest() {
    renderService->prepare();
    pipeline.setOnFrameReady([this](const ReceiverFrameProcessingUpdate& update) {
      std::lock_guard lock(mutex);
      updates.push_back(update);
      changed.notify_all();
    });
    pipeline.setOnError([this](const FrameDecodePipelineError& error) {
      std::lock_guard lock(mutex);
      errors.push_back(error);
      changed.notify_all();
    });
  }

  // Builds a 2x2 h264AVCC frame with no parameter sets and a payload of payloadSize bytes. An
  // arrival of 0 means kStart, so a test cannot pass a real arrival of zero.
  void enqueue(std::uint64_t index, bool isKeyFrame, std::uint64_t arrival = 0, std::size_t payloadSize = 8) {
    BinaryFrameHeader header;
    header.frameIndex = index;
    header.width = 2;
    header.height = 2;
    header.isKeyFrame = isKeyFrame;
    header.codec = VideoCodec::h264AVCC;
    pipeline.enqueueBinaryVideoFrame(header, std::nullopt, std::nullopt, std::nullopt,
                                     Bytes::copyOf(std::string(payloadSize, 'p')), arrival ? arrival : kStart);
  }

  // The defaults form a consistent raw frame: 8 bytes per row times height 2 is exactly the 16
  // bytes sent.
  void enqueueRaw(std::uint64_t index, bool isKeyFrame, std::int64_t bytesPerRow = 8, std::int64_t height = 2,
                  std::size_t size = 16) {
    BinaryFrameHeader header;
    header.frameIndex = index;
    header.width = 2;
    header.height = height;
    header.isKeyFrame = isKeyFrame;
    header.codec = VideoCodec::rawBGRA;
    header.bytesPerRow = bytesPerRow;
    header.pixelFormat = PixelFormat::bgra8;
    pipeline.enqueueBinaryVideoFrame(header, std::nullopt, std::nullopt, std::nullopt,
                                     Bytes::copyOf(std::string(size, 'r')), kStart);
  }

  // Everything queued so far has run.
  std::vector<std::uint64_t> decodedAfterIdle() {
    // sync waits until everything queued has run, so decoded() includes every frame the pipeline
    // chose to decode.
    pipeline.sync();
    return decoder->decoded();
  }

  std::vector<std::uint64_t> reportedIndices() {
    pipeline.sync();
    std::lock_guard lock(mutex);
    std::vector<std::uint64_t> indices;
    for (const auto& update : updates) indices.push_back(update.metadata.frameIndex);
    return indices;
  }

  // Starting at 5 s keeps times such as t - 20 ms positive in unsigned arithmetic.
  static constexpr std::uint64_t kStart = 5'000'000'000;
  std::atomic<std::uint64_t> clock{kStart};
  std::shared_ptr<ScriptedDecoder> decoder = std::make_shared<ScriptedDecoder>();
  RenderFrameStore store;
  std::shared_ptr<RenderService> renderService = std::make_shared<RenderService>(store);
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<ReceiverFrameProcessingUpdate> updates;
  std::vector<FrameDecodePipelineError> errors;
  // Declared last, so it is built after, and destroyed before, the decoder, render service and
  // vectors its callbacks use.
  ReceiverFrameDecodePipeline pipeline{decoder, renderService, [this] { return clock.load(); }};
};

TEST_F(FrameDecodePipelineTest, DecodesInIndexOrder) {
  // Frame 12 waits behind the missing 11; once 11 arrives, both are decoded in index order.
  enqueue(10, true);
  EXPECT_THAT(decodedAfterIdle(), ElementsAre(10));
  enqueue(12, false);
  EXPECT_THAT(decodedAfterIdle(), ElementsAre(10));
  enqueue(11, false);
  EXPECT_THAT(decodedAfterIdle(), ElementsAre(10, 11, 12));
  EXPECT_THAT(reportedIndices(), ElementsAre(10, 11, 12));
}

TEST_F(FrameDecodePipelineTest, WaitsForAKeyFrameBeforeDecodingAnything) {
  // Non-key frames before the first key frame are never decoded. Once 22 arrives, 20 and 21 are
  // below it and stay undecoded.
  enqueue(20, false);
  enqueue(21, false);
  EXPECT_TRUE(decodedAfterIdle().empty());
  enqueue(22, true);
  enqueue(23, false);
  EXPECT_THAT(decodedAfterIdle(), ElementsAre(22, 23));
}

TEST_F(FrameDecodePipelineTest, DropsAFrameThatComesTooLate) {
  // After 10 is decoded, frame 9 is behind it and is dropped even though it is a key frame.
  enqueue(10, true);
  enqueue(9, true);
  EXPECT_THAT(decodedAfterIdle(), ElementsAre(10));
}

// The clock stays at t. After 11 is decoded, the missing 12 is noticed at t, and later frames are
// judged by their arrival after that. Key frame 15 arriving 12 ms after t lets the pipeline skip
// 12 to 14 and decode 15. Arriving at 11 ms, it does not, so 13 to 15 keep waiting.
TEST_F(FrameDecodePipelineTest, SkipsAGapToTheNextKeyFrameOnlyAfterTwelveMillisecondsOfLaterArrivals) {
  struct Case {
    std::uint64_t keyFrameArrivalOffset;
    std::vector<std::uint64_t> decoded;
  };
  for (const Case& gap : {Case{12 * kMillisecond, {10, 11, 15}}, Case{11 * kMillisecond, {10, 11}}}) {
    SCOPED_TRACE(gap.keyFrameArrivalOffset);
    // A fresh decoder and pipeline per case keep one case's waiting frames out of the next.
    auto freshDecoder = std::make_shared<ScriptedDecoder>();
    const std::uint64_t t = kStart + 1000;
    clock = t;
    ReceiverFrameDecodePipeline local(freshDecoder, renderService, [this] { return clock.load(); });
    auto send = [&](std::uint64_t index, bool key, std::uint64_t arrival) {
      BinaryFrameHeader header;
      header.frameIndex = index;
      header.isKeyFrame = key;
      local.enqueueBinaryVideoFrame(header, std::nullopt, std::nullopt, std::nullopt, Bytes::copyOf("x"), arrival);
    };
    send(10, true, t - 20 * kMillisecond);
    send(11, false, t - 10 * kMillisecond);  // decoded; the gap at 12 is seen at the clock's t
    send(13, false, t + 2 * kMillisecond);
    send(14, false, t + 5 * kMillisecond);
    send(15, true, t + gap.keyFrameArrivalOffset);
    local.sync();
    EXPECT_EQ(freshDecoder->decoded(), gap.decoded);
  }
}

TEST_F(FrameDecodePipelineTest, NeverSkipsAGapWithoutALaterKeyFrame) {
  enqueue(10, true);
  enqueue(11, false);
  // Non-key frames 13 to 16 arrive as late as 1.6 s after kStart, yet without a later key frame
  // the gap at 12 is never skipped. Once 12 arrives, all of them drain in order.
  for (std::uint64_t index = 13; index <= 16; ++index) enqueue(index, false, kStart + index * 100 * kMillisecond);
  EXPECT_THAT(decodedAfterIdle(), ElementsAre(10, 11));
  enqueue(12, false, kStart + 2000 * kMillisecond);
  EXPECT_THAT(decodedAfterIdle(), ElementsAre(10, 11, 12, 13, 14, 15, 16));
}

TEST_F(FrameDecodePipelineTest, KeepsAtMostTwentyFourWaitingFramesDroppingTheLowest) {
  enqueue(0, true);
  // Frames 2 to 25 are 24 frames, the full waiting limit. Each extra frame evicts the lowest
  // waiting index: 26 evicts 2, and 1 evicts 3 before it is decoded itself. Re-sending 2 and then
  // 3 refills those holes, after which 0 to 26 (27 frames) have all been decoded.
  for (std::uint64_t index = 2; index <= 25; ++index) enqueue(index, false);  // 24 waiting behind the gap at 1
  enqueue(26, false);  // drops 2
  enqueue(1, false);   // drops 3, then decodes 1
  EXPECT_THAT(decodedAfterIdle(), ElementsAre(0, 1));
  enqueue(2, false);
  EXPECT_THAT(decodedAfterIdle(), ElementsAre(0, 1, 2));
  enqueue(3, false);
  std::vector<std::uint64_t> all(27);
  for (std::uint64_t index = 0; index < all.size(); ++index) all[index] = index;
  EXPECT_THAT(decodedAfterIdle(), ElementsAreArray(all));
}

TEST_F(FrameDecodePipelineTest, AFrameUnderAWaitingIndexReplacesItWithoutADrop) {
  enqueue(0, true);
  for (std::uint64_t index = 2; index <= 25; ++index) enqueue(index, false);
  // Re-sending waiting index 25 with 99 bytes replaces the queued copy, so the count stays at 24.
  // Sending 1 then evicts only 2. The last decoded payload size of 99 proves the replacement was
  // the copy decoded.
  enqueue(25, false, 0, 99);  // replaces 25, nothing dropped
  enqueue(1, false);          // drops 2
  EXPECT_THAT(decodedAfterIdle(), ElementsAre(0, 1));
  enqueue(2, false);
  const auto decoded = decodedAfterIdle();
  ASSERT_EQ(decoded.size(), 26u);
  EXPECT_EQ(decoded.back(), 25u);
  EXPECT_EQ(decoder->payloadSizes().back(), 99u);
}

TEST_F(FrameDecodePipelineTest, AFailedFrameDiscardsWaitingNonKeyFramesAndResumesAtAKeyFrame) {
  // Frame 1 fails, so the waiting non-key frames 2 and 3 are discarded. Key frame 4 is kept, but
  // it is only decoded once another frame is enqueued. The failed frame 1 is decoded but never
  // reported.
  decoder->failAt(1);
  enqueue(0, true);
  enqueue(2, false);
  enqueue(3, false);
  enqueue(4, true);
  enqueue(1, false);
  EXPECT_THAT(decodedAfterIdle(), ElementsAre(0, 1));
  enqueue(5, false);
  EXPECT_THAT(decodedAfterIdle(), ElementsAre(0, 1, 4, 5));
  EXPECT_THAT(reportedIndices(), ElementsAre(0, 4, 5));
}

TEST_F(FrameDecodePipelineTest, ResetDropsEverythingQueuedBeforeIt) {
  // Frame 0 is held inside the decoder while 1 and 2 queue behind it, then reset runs. Frame 0
  // finishes decoding but is neither reported nor drawn, and 1 and 2 never reach the decoder.
  decoder->holdAt(0);
  enqueue(0, true);
  decoder->waitUntilHeld();
  enqueue(1, false);
  enqueue(2, false);
  pipeline.reset();
  decoder->release();
  EXPECT_THAT(decodedAfterIdle(), ElementsAre(0));
  EXPECT_TRUE(reportedIndices().empty());
  EXPECT_FALSE(store.drawRead().has_value());

  // After reset a key frame is needed again, so non-key frame 3 is dropped and decoding resumes at
  // 7.
  enqueue(3, false);
  enqueue(7, true);
  EXPECT_THAT(decodedAfterIdle(), ElementsAre(0, 7));
  EXPECT_THAT(reportedIndices(), ElementsAre(7));
}

TEST_F(FrameDecodePipelineTest, ARawFrameIsSkippedWhenANewerOneIsAlreadyQueued) {
  // With the decoder parked on 0, raw frames 5, 6 and 7 queue up. After release, 5 and 7 are drawn
  // and 6 is skipped.
  decoder->holdAt(0);
  enqueue(0, true);
  decoder->waitUntilHeld();
  enqueueRaw(5, true);
  enqueueRaw(6, false);
  enqueueRaw(7, false);
  decoder->release();
  EXPECT_THAT(reportedIndices(), ElementsAre(0, 5, 7));
  pipeline.sync();
  std::lock_guard lock(mutex);
  // Raw frames report "decoded_bytes", while the decoded h264 frame reports
  // "decoded_pixel_buffer".
  EXPECT_EQ(updates[1].renderSource, "decoded_bytes");
  EXPECT_EQ(updates[0].renderSource, "decoded_pixel_buffer");
}

TEST_F(FrameDecodePipelineTest, DrawsOnlyRawFramesWhoseBytesCoverStrideTimesHeight) {
  const std::int64_t max = std::numeric_limits<std::int64_t>::max();
  struct Case {
    std::int64_t bytesPerRow, height;
    std::size_t size;
    bool drawn;
  };
  std::uint64_t index = 0;
  // Each case is a key frame with a new index, so ordering never drops it. Only 8 x 2 with 16
  // bytes is drawn. Too few bytes, zero or negative sizes, and products that overflow 64 bits
  // (max/2 x 3, max x max) are all refused.
  for (const Case& raw : {Case{8, 2, 16, true}, Case{8, 2, 15, false}, Case{0, 2, 16, false}, Case{-8, -2, 16, false},
                          Case{8, 0, 16, false}, Case{max / 2, 3, 16, false}, Case{max, max, 16, false}}) {
    // reportedIndices syncs first, so the count covers the previous case.
    const std::size_t before = reportedIndices().size();
    enqueueRaw(index, true, raw.bytesPerRow, raw.height, raw.size);
    EXPECT_EQ(reportedIndices().size(), before + (raw.drawn ? 1 : 0)) << raw.bytesPerRow << " x " << raw.height;
    ++index;
  }
}

TEST_F(FrameDecodePipelineTest, ReportsTheUpdateOfEachDrawnFrame) {
  store.drawRead();
  // Arrivals of kStart + 7 and kStart + 9 are passed through to the update.
  enqueue(0, true, kStart + 7);
  enqueue(1, false, kStart + 9);
  // The clock moves before sync, so the draw happens at a time of at least kStart.
  clock = kStart + 50;
  pipeline.sync();
  std::lock_guard lock(mutex);
  ASSERT_EQ(updates.size(), 2u);
  EXPECT_EQ(updates[1].metadata.frameIndex, 1u);
  EXPECT_EQ(updates[1].payloadByteCount, 8);
  EXPECT_EQ(updates[1].arrivalNanoseconds, kStart + 9);
  // Frame 0 was replaced in the store by frame 1 before any read, hence one replaced frame.
  EXPECT_EQ(updates[1].replacedBeforeRenderCount, 1u);  // frame 0 was never drawn
  EXPECT_GE(updates[1].renderTimestampNanoseconds, kStart);
  EXPECT_EQ(renderService->lastRenderedFrameMetadata()->frameIndex, 1u);
}

TEST_F(FrameDecodePipelineTest, WritesFrameLinesOnlyForEveryThirtiethFrame) {
  std::mutex linesMutex;
  std::vector<std::string> lines;
  // Keeps only the frame-level lines; other log output is ignored.
  setLogObserver([&](const std::string& line) {
    std::lock_guard lock(linesMutex);
    if (line.rfind("[Receiver] Binary", 0) == 0 || line.rfind("[Receiver] Rendered", 0) == 0 ||
        line.rfind("[Receiver] Holding", 0) == 0) {
      lines.push_back(line);
    }
  });
  // Frame 60 is a key frame and a multiple of 30, so its Binary line appears. Its failed decode
  // gives the Holding line instead of a Rendered line.
  decoder->failAt(60);
  for (std::uint64_t index = 0; index <= 31; ++index) enqueue(index, index == 0);
  // Arriving 100 ms after kStart, the key frame 60 lets the pipeline skip the gap left by the
  // missing frame 32.
  enqueue(60, true, kStart + 100 * kMillisecond);  // ends the wait for 32
  pipeline.sync();
  setLogObserver(nullptr);
  std::lock_guard lock(linesMutex);
  EXPECT_THAT(lines, ElementsAre("[Receiver] Binary frame 0: 2x2, codec=h264AVCC, payload=8 bytes, vps=0, sps=0, pps=0",
                                 "[Receiver] Rendered frame 0: source=decoded_pixel_buffer, hasPB=true, hasData=false, bpr=2",
                                 "[Receiver] Binary frame 30: 2x2, codec=h264AVCC, payload=8 bytes, vps=0, sps=0, pps=0",
                                 "[Receiver] Rendered frame 30: source=decoded_pixel_buffer, hasPB=true, hasData=false, bpr=2",
                                 "[Receiver] Binary frame 60: 2x2, codec=h264AVCC, payload=8 bytes, vps=0, sps=0, pps=0",
                                 "[Receiver] Holding last rendered frame for undecodable frame 60"));
}

// The bad envelope, whose metadata is a number, yields one error with a description. The good one
// goes through decode(VideoPacket) and reports its metadata, its 8-byte payload and its own
// arrival time.
TEST_F(FrameDecodePipelineTest, JsonEnvelopesAreDecodedOrReportedAsErrors) {
  NetworkEnvelope bad;
  bad.type = MessageType::videoFrame;
  bad.payload = Bytes::copyOf("{\"metadata\": 5}");
  pipeline.enqueueVideoEnvelope(bad, kStart);

  VideoPacket packet;
  packet.metadata.frameIndex = 3;
  packet.metadata.width = 1;
  packet.metadata.height = 2;
  packet.payload = Bytes::copyOf("12345678");
  NetworkEnvelope good;
  good.type = MessageType::videoFrame;
  good.payload = Bytes::copyOf(*encodeJson(packet));
  pipeline.enqueueVideoEnvelope(good, kStart + 3);
  pipeline.sync();

  std::lock_guard lock(mutex);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_FALSE(errors[0].description.empty());
  ASSERT_EQ(updates.size(), 1u);
  EXPECT_EQ(updates[0].metadata, packet.metadata);
  EXPECT_EQ(updates[0].payloadByteCount, 8);
  EXPECT_EQ(updates[0].renderSource, "decoded_bytes");
  EXPECT_EQ(updates[0].arrivalNanoseconds, kStart + 3);
}

TEST(FrameDecodePipelineRealDecoder, DrawsARealStreamThroughDecoderService) {
  // Skipped when no h264 test encoder exists; decoding is software-only through
  // HardwareDecodeMode::none.
  if (!testing::testEncoderAvailable(VideoCodec::h264AVCC)) GTEST_SKIP();
  testing::TestVideoSettings settings;
  settings.frameCount = 12;
  const testing::TestVideoStream stream = testing::encodeTestVideo(settings);

  RenderFrameStore store;
  auto renderService = std::make_shared<RenderService>(store);
  renderService->prepare();
  auto decoder = std::make_shared<DecoderService>(HardwareDecodeMode::none);
  int keyFrameRequests = 0;
  decoder->onNeedsKeyFrame = [&](const FrameMetadata&, VideoCodec) { ++keyFrameRequests; };
  ReceiverFrameDecodePipeline pipeline(decoder, renderService);
  std::mutex mutex;
  std::vector<std::uint64_t> drawn;
  pipeline.setOnFrameReady([&](const ReceiverFrameProcessingUpdate& update) {
    std::lock_guard lock(mutex);
    EXPECT_EQ(update.renderSource, "decoded_pixel_buffer");
    drawn.push_back(update.metadata.frameIndex);
  });
  // Delivered out of order within pairs, as two paths might.
  for (std::size_t position = 0; position < stream.frames.size(); position += 2) {
    // Offsets 1 then 0 swap each pair, giving 1, 0, 3, 2 and so on. frameCount 12 is even, so
    // position + 1 stays in range.
    for (std::size_t offset : {1u, 0u}) {
      const auto& frame = stream.frames[position + offset];
      pipeline.enqueueBinaryVideoFrame(testing::binaryHeaderFor(stream, frame), frame.vps, frame.sps, frame.pps,
                                       frame.payload, monotonicNanoseconds());
    }
  }
  pipeline.sync();
  std::lock_guard lock(mutex);
  EXPECT_THAT(drawn, ElementsAre(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11));
  // The pipeline reorders the pairs itself, so the decoder never sees a gap that would make it ask
  // for a key frame.
  EXPECT_EQ(keyFrameRequests, 0);
  const auto last = store.drawRead();
  ASSERT_TRUE(last && last->pixelBuffer);
  EXPECT_EQ(last->pixelFormat, PixelFormat::yuv420);
}

}  // namespace
}  // namespace halvane
