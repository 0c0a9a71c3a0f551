/*
 * Tests VideoProducer for the H.264, HEVC and raw codecs, plus the test pattern it encodes.
 * produceFrames drives a producer one frame index at a time. The resulting OutgoingVideoFrames are
 * checked for metadata, parameter sets and payloads that the decode helpers accept. smallStream
 * fixes a 320x240, 30 fps, 1 Mbit/s stream, and the parameterised suite runs each encoded-stream
 * test once per codec case.
 */
#include <gtest/gtest.h>

#include "decode_helpers.h"
#include "frame_messages.h"
#include "protocol/binary_wire.h"
#include "test_pattern_source.h"
#include "video_producer.h"

namespace halvane::sender {
namespace {

SenderOptions smallStream(VideoCodecChoice codec) {
  SenderOptions options;
  options.codec = codec;
  options.width = 320;
  options.height = 240;
  options.framesPerSecond = 30;
  options.bitrateBitsPerSecond = 1'000'000;
  // 1000 is far beyond the 11 frames any test here produces, so every key frame seen comes from an
  // explicit request.
  options.keyFrameInterval = 1000;
  return options;
}

std::unique_ptr<VideoProducer> makeProducer(const SenderOptions& options) {
  auto created = VideoProducer::create(options);
  // create returns either a producer or an error string. On error the test is marked failed and
  // nullptr returned, so callers can ASSERT on it.
  if (auto* error = std::get_if<std::string>(&created)) {
    ADD_FAILURE() << *error;
    return nullptr;
  }
  return std::move(std::get<std::unique_ptr<VideoProducer>>(created));
}

// Pairs a codec choice with the wire codec tag it must produce and the NAL family the decode
// helpers read it as.
struct CodecCase {
  VideoCodecChoice choice;
  VideoCodec wireCodec;
  NalFamily family;
};

class EncodedStream : public ::testing::TestWithParam<CodecCase> {};

// Feeds pictures from `firstIndex` on until `count` coded frames came out (an encoder on threads
// may hand a frame out a call late), forcing a key frame at `keyIndex`.
std::vector<OutgoingVideoFrame> produceFrames(VideoProducer& producer, std::uint64_t firstIndex, std::size_t count,
                                              std::optional<std::uint64_t> keyIndex) {
  std::vector<OutgoingVideoFrame> frames;
  // The bound allows 16 extra calls for late frames. With count 6 from index 0, the last index
  // tried is 21; if still short, fewer frames return and the callers' size assertions fail.
  for (std::uint64_t index = firstIndex; frames.size() < count && index < firstIndex + count + 16; ++index) {
    // Comparing the optional keyIndex with index is false for every index when keyIndex is empty.
    for (auto& frame : producer.produce(index, keyIndex == index)) frames.push_back(std::move(frame));
  }
  return frames;
}

TEST_P(EncodedStream, KeyFrameFirstWithParameterSetsThenDecodableFrames) {
  const CodecCase codec = GetParam();
  auto producer = makeProducer(smallStream(codec.choice));
  ASSERT_TRUE(producer);
  const auto frames = produceFrames(*producer, 0, 6, 0);
  ASSERT_EQ(frames.size(), 6u);
  std::vector<Bytes> payloads;
  for (std::uint64_t index = 0; index < frames.size(); ++index) {
    const OutgoingVideoFrame& frame = frames[index];
    EXPECT_EQ(frame.codec, codec.wireCodec);
    EXPECT_EQ(frame.metadata.frameIndex, index);
    EXPECT_EQ(frame.metadata.isKeyFrame, index == 0) << index;
    ASSERT_TRUE(frame.metadata.encodeCompleteTimestampNanoseconds);
    // Encode completion may not be earlier than the picture's own timestamp.
    EXPECT_GE(*frame.metadata.encodeCompleteTimestampNanoseconds, frame.metadata.timestampNanoseconds);
    if (index > 0) {
      EXPECT_GT(frame.metadata.timestampNanoseconds, frames[index - 1].metadata.timestampNanoseconds);
    }
    // Every frame carries the parameter sets, so a receiver can start from any key frame.
    EXPECT_TRUE(frame.parameterSets.sps && frame.parameterSets.pps);
    EXPECT_EQ(frame.parameterSets.vps.has_value(), codec.family == NalFamily::hevc);
    payloads.push_back(frame.payload);
  }
  // The key frame's parameter sets go in front of all six payloads, decoded as one Annex B stream.
  const auto decoded = testing::decodeAsAnnexB(codec.family, frames.front().parameterSets, payloads);
  EXPECT_FALSE(decoded.failed);
  EXPECT_EQ(decoded.pictures, 6);
  EXPECT_EQ(decoded.width, 320);
  EXPECT_EQ(decoded.height, 240);
}

TEST_P(EncodedStream, RequestedKeyFrameDecodesOnItsOwn) {
  const CodecCase codec = GetParam();
  auto producer = makeProducer(smallStream(codec.choice));
  ASSERT_TRUE(producer);
  const auto frames = produceFrames(*producer, 0, 8, 0);
  ASSERT_EQ(frames.size(), 8u);
  // Forcing index 9 yields frames 8, 9 and 10. Frame 8 stays ordinary, and frame 9 must be a key
  // frame that decodes with only its own parameter sets and payload.
  const auto forced = produceFrames(*producer, 8, 3, 9);
  ASSERT_EQ(forced.size(), 3u);
  EXPECT_FALSE(forced[0].metadata.isKeyFrame);
  const OutgoingVideoFrame& key = forced[1];
  EXPECT_EQ(key.metadata.frameIndex, 9u);
  EXPECT_TRUE(key.metadata.isKeyFrame);
  const auto decoded = testing::decodeAsAnnexB(codec.family, key.parameterSets, {key.payload});
  EXPECT_FALSE(decoded.failed);
  EXPECT_EQ(decoded.pictures, 1);
}

INSTANTIATE_TEST_SUITE_P(Codecs, EncodedStream,
                         ::testing::Values(CodecCase{VideoCodecChoice::h264, VideoCodec::h264AVCC, NalFamily::h264},
                                           CodecCase{VideoCodecChoice::hevc, VideoCodec::hevcAVCC, NalFamily::hevc}),
                         [](const auto& info) { return info.param.family == NalFamily::h264 ? "h264" : "hevc"; });

TEST(VideoProducer, H264FramesDecodeFromAvccExtradataAndACorruptedOneDoesNot) {
  auto producer = makeProducer(smallStream(VideoCodecChoice::h264));
  ASSERT_TRUE(producer);
  const auto frames = produceFrames(*producer, 0, 2, 0);
  ASSERT_EQ(frames.size(), 2u);
  const OutgoingVideoFrame& key = frames[0];
  const auto clean = testing::decodeH264Avcc(*key.parameterSets.sps, *key.parameterSets.pps, {key.payload, frames[1].payload});
  EXPECT_FALSE(clean.failed);
  EXPECT_EQ(clean.pictures, 2);

  // corruptedPayload keeps the H.264 payload's size but makes the decoder fail with zero pictures.
  const Bytes damaged = corruptedPayload(key.payload, key.codec);
  EXPECT_EQ(damaged.size(), key.payload.size());
  const auto broken = testing::decodeH264Avcc(*key.parameterSets.sps, *key.parameterSets.pps, {damaged});
  EXPECT_TRUE(broken.failed);
  EXPECT_EQ(broken.pictures, 0);
}

TEST(VideoProducer, RawFramesAreWholeBgraPictures) {
  auto producer = makeProducer(smallStream(VideoCodecChoice::raw));
  ASSERT_TRUE(producer);
  auto frames = producer->produce(3, false);
  ASSERT_EQ(frames.size(), 1u);
  const OutgoingVideoFrame& frame = frames.front();
  EXPECT_EQ(frame.metadata.frameIndex, 3u);
  EXPECT_EQ(frame.codec, VideoCodec::rawBGRA);
  EXPECT_EQ(frame.pixelFormat, PixelFormat::bgra8);
  // Row stride is 320 × 4 = 1280 bytes and the payload 320 × 240 × 4 = 307,200 bytes, one whole
  // BGRA picture. Raw frames are key frames without parameter sets, and their corrupted form is
  // half the size, 153,600 bytes.
  EXPECT_EQ(frame.bytesPerRow, 320 * 4);
  EXPECT_EQ(frame.payload.size(), 320u * 240u * 4u);
  EXPECT_TRUE(frame.metadata.isKeyFrame);
  EXPECT_FALSE(frame.parameterSets.sps);
  EXPECT_EQ(corruptedPayload(frame.payload, VideoCodec::rawBGRA).size(), frame.payload.size() / 2);
}

TEST(VideoProducer, MissingInputFileIsAClearError) {
  SenderOptions options = smallStream(VideoCodecChoice::h264);
  options.inputFile = "/nonexistent/clip.mkv";
  auto created = VideoProducer::create(options);
  ASSERT_TRUE(std::holds_alternative<std::string>(created));
  // The error text must contain the path that failed to open.
  EXPECT_NE(std::get<std::string>(created).find("/nonexistent/clip.mkv"), std::string::npos);
}

TEST(TestPattern, CounterDigitsDifferBetweenFrames) {
  TestPatternSource source(320, 240);
  BgraPicture first;
  BgraPicture second;
  ASSERT_TRUE(source.nextPicture(1, first));
  ASSERT_TRUE(source.nextPicture(7, second));
  // The counter sits in the top-left corner: the region differs between "1" and "7".
  const int digitHeight = 240 / 8;
  bool differs = false;
  for (int y = digitHeight / 4; y < digitHeight / 4 + digitHeight && !differs; ++y) {
    for (int x = digitHeight / 4; x < digitHeight / 4 + digitHeight / 2; ++x) {
      const std::size_t offset = (static_cast<std::size_t>(y) * 320 + static_cast<std::size_t>(x)) * 4;
      if (first.pixels[offset] != second.pixels[offset]) {
        differs = true;
        break;
      }
    }
  }
  EXPECT_TRUE(differs);
  // 4 × 4 × 4 = 64 bytes of zeroed pixels. No expectation follows; the call only has to complete
  // with a negative origin and digits far larger than the picture.
  BgraPicture tiny{4, 4, std::vector<std::uint8_t>(64, 0)};
  drawCounter(tiny, 1234567890, -10, -10, 40);  // clipped, must stay inside the picture
}

}  // namespace
}  // namespace halvane::sender
