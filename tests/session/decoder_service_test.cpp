/*
 * Tests DecoderService in software mode against short H.264 and HEVC streams from the test
 * encoder, comparing each decoded picture with the generated pattern by mean luma error. The
 * parameterized suite checks that a session is built once and rebuilt only when parameter-set
 * contents change. It also checks that after a failure the decoder refuses non-key frames and
 * calls onNeedsKeyFrame once until a key frame recovers, that timing that does not fit is
 * rejected, and that the payload is not held after decoding. Further tests cover codec switching,
 * raw pass-through, VideoPacket payloads that are or are not encoded-frame JSON, the hardware mode
 * read from the environment, and the building of decoder configuration records.
 */
#include "session/decoder_service.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "session/decoder_extradata.h"
#include "session/test_video_encoder.h"

namespace halvane {
namespace {

using testing::TestVideoSettings;
using testing::TestVideoStream;

// One entry is recorded per onNeedsKeyFrame call, so tests can count requests and check their
// frame index and codec.
struct KeyFrameRequest {
  std::uint64_t frameIndex;
  VideoCodec codec;
};

class DecoderServiceTest : public ::testing::TestWithParam<VideoCodec> {
 protected:
  void SetUp() override {
    // Skips when the machine has no encoder for the codec. The callback is installed before any
    // frame is decoded, so no request is missed.
    if (!testing::testEncoderAvailable(GetParam())) GTEST_SKIP() << "no encoder for this codec";
    decoder.onNeedsKeyFrame = [this](const FrameMetadata& metadata, VideoCodec codec) {
      requests.push_back({metadata.frameIndex, codec});
    };
  }

  // Frames are 96 by 64, with a key frame every keyFrameInterval frames starting at frame 0.
  TestVideoStream encode(int frameCount, int keyFrameInterval) {
    TestVideoSettings settings;
    settings.codec = GetParam();
    settings.width = 96;
    settings.height = 64;
    settings.frameCount = frameCount;
    settings.keyFrameInterval = keyFrameInterval;
    return testing::encodeTestVideo(settings);
  }

  // stream.frames.at throws on a position past the end instead of reading out of range.
  DecodedFrame decodeFrame(const TestVideoStream& stream, std::size_t position) {
    return decoder.decodeEncodedFrame(testing::encodedFrameFor(stream, stream.frames.at(position)));
  }

  // Reads the awaiting flag that belongs to the codec under test.
  bool awaitingKeyFrame() const {
    return GetParam() == VideoCodec::hevcAVCC ? decoder.awaitingHEVCKeyFrame() : decoder.awaitingH264KeyFrame();
  }

  // Mode none keeps decoding in software, so results do not depend on the machine's GPU.
  DecoderService decoder{HardwareDecodeMode::none};
  std::vector<KeyFrameRequest> requests;
};

// Mean absolute difference per pixel between plane 0 and the test pattern. Rows are stepped by
// bytesPerRow so row padding is skipped. Callers accept under 4.0 to allow for lossy coding.
double meanLumaError(const PixelBuffer& picture, int frameIndex) {
  const PixelPlane& luma = picture.plane(0);
  double total = 0;
  for (int y = 0; y < picture.height(); ++y) {
    for (int x = 0; x < picture.width(); ++x) {
      total += std::abs(int(luma.data[y * luma.bytesPerRow + x]) - int(testing::testPatternLuma(frameIndex, x, y)));
    }
  }
  return total / (picture.width() * picture.height());
}

// Where the level byte of an SPS sits: after the NAL header, the profile and the constraint flags
// (for HEVC also the sub-layer byte and the compatibility flags), past any emulation-prevention bytes.
std::size_t levelPosition(VideoCodec codec, const std::vector<std::uint8_t>& sps) {
  // These are offsets in the unescaped bytes: 3 for H.264 and 14 for HEVC.
  const std::size_t unescapedLevel = codec == VideoCodec::hevcAVCC ? 14 : 3;
  std::size_t unescaped = 0;
  int zeros = 0;
  for (std::size_t position = 0; position < sps.size(); ++position) {
    // A 3 after two zeros is an emulation-prevention byte. It is skipped, does not count, and
    // resets the zero run. For example, in 00 00 03 01 the byte 01 is unescaped index 2.
    if (zeros >= 2 && sps[position] == 3) {
      zeros = 0;
      continue;
    }
    // Checked before counting, so the result is the raw index of the byte whose unescaped index is
    // the target. A too-short SPS returns its size, and sps.at then throws.
    if (unescaped == unescapedLevel) return position;
    zeros = sps[position] == 0 ? zeros + 1 : 0;
    ++unescaped;
  }
  return sps.size();
}

// Eight frames with interval 4 give key frames at 0 and 4. Frame 1 carries no SPS, so the session
// from frame 0 must serve the frames after it.
TEST_P(DecoderServiceTest, DecodesEveryFrameToThePatternWithOneSession) {
  const TestVideoStream stream = encode(8, 4);
  ASSERT_EQ(stream.frames.size(), 8u);
  ASSERT_TRUE(stream.frames[0].isKeyFrame);
  ASSERT_FALSE(stream.frames[1].sps.has_value());

  for (std::size_t position = 0; position < stream.frames.size(); ++position) {
    const DecodedFrame decoded = decodeFrame(stream, position);
    ASSERT_TRUE(decoded.pixelBuffer) << "frame " << position;
    EXPECT_FALSE(decoded.pixelData.has_value());
    EXPECT_EQ(decoded.pixelFormat, PixelFormat::yuv420);
    EXPECT_EQ(decoded.metadata.frameIndex, stream.frames[position].frameIndex);
    EXPECT_EQ(decoded.pixelBuffer->width(), 96);
    EXPECT_EQ(decoded.pixelBuffer->height(), 64);
    // bytesPerRow reports the luma plane's stride, which may be wider than the 96-pixel width.
    EXPECT_EQ(decoded.bytesPerRow, static_cast<std::int64_t>(decoded.pixelBuffer->plane(0).bytesPerRow));
    EXPECT_LT(meanLumaError(*decoded.pixelBuffer, static_cast<int>(position)), 4.0) << "frame " << position;
  }
  // The second key frame carries the same parameter sets: the session is kept.
  EXPECT_EQ(decoder.sessionBuildCount(), 1u);
  EXPECT_TRUE(requests.empty());
}

// Interval 8 makes frame 0 the only key frame. Sessions are compared by parameter-set contents:
// copies in new memory keep the session, while one changed level byte builds a second one.
TEST_P(DecoderServiceTest, RebuildsOnlyWhenAParameterSetChangesByOneByte) {
  const TestVideoStream stream = encode(3, 8);
  ASSERT_TRUE(decodeFrame(stream, 0).pixelBuffer);
  ASSERT_EQ(decoder.sessionBuildCount(), 1u);

  // Equal contents in other memory: kept.
  EncodedFrame again = testing::encodedFrameFor(stream, stream.frames[0]);
  // The h264SPS and h264PPS fields are used for both codecs here. hevcVPS is present only in the
  // HEVC stream.
  again.h264SPS = Bytes::copyOf(again.h264SPS->span());
  again.h264PPS = Bytes::copyOf(again.h264PPS->span());
  if (again.hevcVPS) again.hevcVPS = Bytes::copyOf(again.hevcVPS->span());
  ASSERT_TRUE(decoder.decodeEncodedFrame(again).pixelBuffer);
  EXPECT_EQ(decoder.sessionBuildCount(), 1u);

  // The level byte of the SPS changed: a new session, which still decodes.
  std::vector<std::uint8_t> sps(again.h264SPS->data(), again.h264SPS->data() + again.h264SPS->size());
  const std::size_t levelOffset = levelPosition(GetParam(), sps);
  sps.at(levelOffset) = static_cast<std::uint8_t>(sps.at(levelOffset) + 3);
  EncodedFrame changed = again;
  changed.h264SPS = Bytes::copyOf(sps.data(), sps.size());
  EXPECT_TRUE(decoder.decodeEncodedFrame(changed).pixelBuffer);
  EXPECT_EQ(decoder.sessionBuildCount(), 2u);
  EXPECT_TRUE(requests.empty());
}

// The damaged payload makes one request naming frame 1 and the codec. Frames 2 and 3 are refused
// without further requests. Key frame 4 decodes to the pattern and clears the awaiting flag, and
// frame 5 then decodes normally.
TEST_P(DecoderServiceTest, AfterAnErrorRefusesNonKeyFramesAndAsksOnceUntilAKeyFrameRecovers) {
  const TestVideoStream stream = encode(6, 4);
  ASSERT_TRUE(decodeFrame(stream, 0).pixelBuffer);

  // A NAL length that reaches past the payload.
  EncodedFrame broken = testing::encodedFrameFor(stream, stream.frames[1]);
  const std::uint8_t damaged[] = {0x00, 0x01, 0x00, 0x00, 0x02, 0x01, 0x02};
  broken.payload = Bytes::copyOf(damaged, sizeof damaged);
  const DecodedFrame failed = decoder.decodeEncodedFrame(broken);
  EXPECT_FALSE(failed.pixelBuffer);
  EXPECT_FALSE(failed.pixelData.has_value());
  EXPECT_EQ(failed.bytesPerRow, 0);
  // The failed frame reports the source's format, while refused frames below report bgra8.
  EXPECT_EQ(failed.pixelFormat, PixelFormat::yuv420);  // the source's format
  EXPECT_TRUE(awaitingKeyFrame());
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].frameIndex, stream.frames[1].frameIndex);
  EXPECT_EQ(requests[0].codec, GetParam());

  for (std::size_t position : {2u, 3u}) {
    const DecodedFrame refused = decodeFrame(stream, position);
    EXPECT_FALSE(refused.pixelBuffer);
    EXPECT_EQ(refused.pixelFormat, PixelFormat::bgra8);
  }
  EXPECT_EQ(requests.size(), 1u);

  ASSERT_TRUE(stream.frames[4].isKeyFrame);
  const DecodedFrame recovered = decodeFrame(stream, 4);
  ASSERT_TRUE(recovered.pixelBuffer);
  EXPECT_LT(meanLumaError(*recovered.pixelBuffer, 4), 4.0);
  EXPECT_FALSE(awaitingKeyFrame());
  EXPECT_TRUE(decodeFrame(stream, 5).pixelBuffer);
  EXPECT_EQ(requests.size(), 1u);
}

// A non-key frame with no parameter sets yet asks for a key frame and builds no session.
TEST_P(DecoderServiceTest, ANonKeyFrameBeforeAnyParameterSetsAsksForAKeyFrame) {
  const TestVideoStream stream = encode(2, 8);
  const DecodedFrame decoded = decodeFrame(stream, 1);
  EXPECT_FALSE(decoded.pixelBuffer);
  EXPECT_TRUE(awaitingKeyFrame());
  EXPECT_EQ(requests.size(), 1u);
  EXPECT_EQ(decoder.sessionBuildCount(), 0u);
}

// A frame index of 2^63 does not fit a signed 64-bit value, and 2^40 frames per second does not
// fit 32 bits. Each is refused with exactly one request, since requests is cleared before each
// case.
TEST_P(DecoderServiceTest, SenderTimingThatDoesNotFitIsRejected) {
  const TestVideoStream stream = encode(1, 8);
  struct Case {
    const char* name;
    std::uint64_t frameIndex;
    std::int64_t framesPerSecond;
  };
  for (const Case& timing : {Case{"index 2^63", std::uint64_t{1} << 63, 60},
                             Case{"frame rate above 32 bits", 0, std::int64_t{1} << 40}}) {
    EncodedFrame frame = testing::encodedFrameFor(stream, stream.frames[0]);
    frame.metadata.frameIndex = timing.frameIndex;
    frame.targetFramesPerSecond = timing.framesPerSecond;
    requests.clear();
    EXPECT_FALSE(decoder.decodeEncodedFrame(frame).pixelBuffer) << timing.name;
    EXPECT_EQ(requests.size(), 1u) << timing.name;
  }
  // A zero or negative frame rate counts as 1.
  EncodedFrame slow = testing::encodedFrameFor(stream, stream.frames[0]);
  slow.targetFramesPerSecond = -5;
  EXPECT_TRUE(decoder.decodeEncodedFrame(slow).pixelBuffer);
}

TEST_P(DecoderServiceTest, ReleasesThePayloadAfterDecoding) {
  const TestVideoStream stream = encode(1, 8);
  const EncodedFrame frame = testing::encodedFrameFor(stream, stream.frames[0]);
  // The use count of the payload block must be the same after decoding, so the decoder keeps no
  // reference to the payload.
  const long before = frame.payload.block().use_count();
  ASSERT_TRUE(decoder.decodeEncodedFrame(frame).pixelBuffer);
  EXPECT_EQ(frame.payload.block().use_count(), before);
}

INSTANTIATE_TEST_SUITE_P(Codecs, DecoderServiceTest, ::testing::Values(VideoCodec::h264AVCC, VideoCodec::hevcAVCC),
                         [](const auto& info) { return info.param == VideoCodec::hevcAVCC ? "HEVC" : "H264"; });

// The default settings are used for the first stream, then the codec is switched to HEVC. Every
// codec change builds a session, and the second HEVC frame reuses the one already built.
TEST(DecoderServiceCodecSwitch, H264ThenHEVCThenH264RebuildsEachTime) {
  if (!testing::testEncoderAvailable(VideoCodec::h264AVCC) || !testing::testEncoderAvailable(VideoCodec::hevcAVCC)) {
    GTEST_SKIP() << "needs both encoders";
  }
  TestVideoSettings settings;
  settings.frameCount = 2;
  const TestVideoStream h264 = testing::encodeTestVideo(settings);
  settings.codec = VideoCodec::hevcAVCC;
  const TestVideoStream hevc = testing::encodeTestVideo(settings);

  DecoderService decoder(HardwareDecodeMode::none);
  int requests = 0;
  decoder.onNeedsKeyFrame = [&](const FrameMetadata&, VideoCodec) { ++requests; };
  EXPECT_TRUE(decoder.decodeEncodedFrame(testing::encodedFrameFor(h264, h264.frames[0])).pixelBuffer);
  EXPECT_EQ(decoder.sessionBuildCount(), 1u);
  EXPECT_TRUE(decoder.decodeEncodedFrame(testing::encodedFrameFor(hevc, hevc.frames[0])).pixelBuffer);
  EXPECT_TRUE(decoder.decodeEncodedFrame(testing::encodedFrameFor(hevc, hevc.frames[1])).pixelBuffer);
  EXPECT_EQ(decoder.sessionBuildCount(), 2u);
  EXPECT_TRUE(decoder.decodeEncodedFrame(testing::encodedFrameFor(h264, h264.frames[0])).pixelBuffer);
  EXPECT_EQ(decoder.sessionBuildCount(), 3u);
  EXPECT_EQ(requests, 0);
}

// rawBGRA frames are not checked: the payload is returned without copying (same data pointer), and
// stride and format are copied even when they disagree with the size, as with stride -7 and an
// empty payload.
TEST(DecoderServiceRaw, RawFramesPassThroughUnchecked) {
  DecoderService decoder(HardwareDecodeMode::none);
  struct Case {
    std::int64_t width, height, stride;
    std::size_t size;
    PixelFormat format;
  };
  for (const Case& raw : {Case{4, 2, 16, 32, PixelFormat::bgra8}, Case{4, 2, 0, 3, PixelFormat::yuv422UYVY},
                          Case{100000, 100000, -7, 0, PixelFormat::bgra8}}) {
    EncodedFrame frame;
    frame.codec = VideoCodec::rawBGRA;
    frame.metadata.width = raw.width;
    frame.metadata.height = raw.height;
    frame.sourceBytesPerRow = raw.stride;
    frame.sourcePixelFormat = raw.format;
    frame.payload = Bytes::copyOf(std::string(raw.size, 'x'));
    const DecodedFrame decoded = decoder.decodeEncodedFrame(frame);
    EXPECT_FALSE(decoded.pixelBuffer);
    ASSERT_TRUE(decoded.pixelData.has_value());
    EXPECT_EQ(decoded.pixelData->data(), frame.payload.data());
    EXPECT_EQ(decoded.bytesPerRow, raw.stride);
    EXPECT_EQ(decoded.pixelFormat, raw.format);
  }
}

// A payload that is not encoded-frame JSON is taken as BGRA with bytesPerRow width*4. Widths of
// zero or below, down to int64 min, give 1. max/4+1 is rejected because width*4 would overflow
// int64.
TEST(DecoderServiceJson, APacketThatIsNotAnEncodedFrameIsRawBGRA) {
  DecoderService decoder(HardwareDecodeMode::none);
  struct Case {
    std::int64_t width;
    std::optional<std::int64_t> stride;  // none: rejected, nothing to draw
  };
  const std::int64_t max = std::numeric_limits<std::int64_t>::max();
  const std::int64_t min = std::numeric_limits<std::int64_t>::min();
  for (const Case& raw : {Case{640, 2560}, Case{0, 1}, Case{-3, 1}, Case{max / 4, max / 4 * 4}, Case{max / 4 + 1, {}},
                          Case{min, 1}}) {
    VideoPacket packet;
    packet.metadata.width = raw.width;
    packet.metadata.height = 1;
    packet.payload = Bytes::copyOf(std::string_view("\x01\x02\x03 not json"));
    const DecodedFrame decoded = decoder.decode(packet);
    EXPECT_FALSE(decoded.pixelBuffer);
    EXPECT_EQ(decoded.pixelFormat, PixelFormat::bgra8);
    if (raw.stride) {
      ASSERT_TRUE(decoded.pixelData.has_value()) << raw.width;
      EXPECT_EQ(*decoded.pixelData, packet.payload);
      EXPECT_EQ(decoded.bytesPerRow, *raw.stride) << raw.width;
    } else {
      EXPECT_FALSE(decoded.pixelData.has_value()) << raw.width;
    }
  }
}

// Here the packet payload is the JSON of an encoded frame, so decode parses it and decodes the
// video.
TEST(DecoderServiceJson, APacketHoldingAnEncodedFrameIsDecoded) {
  if (!testing::testEncoderAvailable(VideoCodec::h264AVCC)) GTEST_SKIP();
  const TestVideoStream stream = testing::encodeTestVideo(TestVideoSettings{});
  DecoderService decoder(HardwareDecodeMode::none);
  VideoPacket packet;
  const EncodedFrame encoded = testing::encodedFrameFor(stream, stream.frames[0]);
  packet.metadata = encoded.metadata;
  packet.payload = Bytes::copyOf(*encodeJson(encoded));
  const DecodedFrame decoded = decoder.decode(packet);
  ASSERT_TRUE(decoded.pixelBuffer);
  EXPECT_LT(meanLumaError(*decoded.pixelBuffer, 0), 4.0);
}

// HALVANE_HWDEC matches only the exact lowercase words. Any other text, or an unset variable,
// gives automatic. The test changes the process environment and unsets the variable at the end.
TEST(DecoderServiceHardware, ModeComesFromTheEnvironment) {
  struct Case {
    const char* value;
    HardwareDecodeMode mode;
  };
  for (const Case& entry : {Case{"vaapi", HardwareDecodeMode::vaapi}, Case{"none", HardwareDecodeMode::none},
                            Case{"auto", HardwareDecodeMode::automatic}, Case{"VAAPI", HardwareDecodeMode::automatic},
                            Case{nullptr, HardwareDecodeMode::automatic}}) {
    if (entry.value) {
      setenv("HALVANE_HWDEC", entry.value, 1);
    } else {
      unsetenv("HALVANE_HWDEC");
    }
    EXPECT_EQ(hardwareDecodeModeFromEnvironment(), entry.mode) << (entry.value ? entry.value : "(unset)");
  }
  unsetenv("HALVANE_HWDEC");
}

// Skips where a render node exists. With vaapi required, session creation fails with one key-frame
// request and no session, while automatic mode falls back to software and decodes.
TEST(DecoderServiceHardware, RequiredVaapiWithoutARenderNodeFailsSessionCreation) {
  if (std::filesystem::exists("/dev/dri/renderD128")) GTEST_SKIP() << "this machine has a render node";
  if (!testing::testEncoderAvailable(VideoCodec::h264AVCC)) GTEST_SKIP();
  const TestVideoStream stream = testing::encodeTestVideo(TestVideoSettings{});
  DecoderService decoder(HardwareDecodeMode::vaapi);
  int requests = 0;
  decoder.onNeedsKeyFrame = [&](const FrameMetadata&, VideoCodec) { ++requests; };
  EXPECT_FALSE(decoder.decodeEncodedFrame(testing::encodedFrameFor(stream, stream.frames[0])).pixelBuffer);
  EXPECT_EQ(requests, 1);
  EXPECT_EQ(decoder.sessionBuildCount(), 0u);

  DecoderService automatic(HardwareDecodeMode::automatic);
  EXPECT_TRUE(automatic.decodeEncodedFrame(testing::encodedFrameFor(stream, stream.frames[0])).pixelBuffer);
}

TEST(DecoderExtradata, RejectsParameterSetsThatDoNotFitTheRecord) {
  const Bytes sps = Bytes::copyOf(std::string_view("\x67\x42\xC0\x1E\xDA", 5));
  const Bytes pps = Bytes::copyOf(std::string_view("\x68\xCE\x3C\x80", 4));
  // An SPS and a PPS in the right order build a record. Swapped order, an SPS cut to 3 bytes, an
  // empty PPS, or a PPS longer than a 16-bit length field can hold are each rejected.
  EXPECT_TRUE(makeAvcDecoderConfiguration(sps, pps).has_value());
  EXPECT_FALSE(makeAvcDecoderConfiguration(pps, sps).has_value());
  EXPECT_FALSE(makeAvcDecoderConfiguration(sps.slice(0, 3), pps).has_value());
  EXPECT_FALSE(makeAvcDecoderConfiguration(sps, Bytes()).has_value());
  std::string huge(70000, '\x68');
  EXPECT_FALSE(makeAvcDecoderConfiguration(sps, Bytes::copyOf(huge)).has_value());

  // HEVC: the profile bytes are read through an emulation-prevention byte.
  const Bytes vps = Bytes::copyOf(std::string_view("\x40\x01\x0C", 3));
  const Bytes hevcSps = Bytes::copyOf(std::string_view(
      "\x42\x01\x01\x01\x60\x00\x00\x03\x00\x00\x03\x00\x00\x03\x00\x00\x03\x00\x5D\xA0", 20));
  const Bytes hevcPps = Bytes::copyOf(std::string_view("\x44\x01\xC1", 3));
  const auto record = makeHevcDecoderConfiguration(vps, hevcSps, hevcPps);
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ((*record)[0], 1);
  EXPECT_EQ((*record)[1], 0x01);   // profile space, tier, profile idc
  EXPECT_EQ((*record)[12], 0x5D);  // level idc, past four emulation-prevention bytes
  EXPECT_EQ((*record)[22], 3);     // three arrays
  // Swapping the VPS and SPS, or cutting the SPS to 8 bytes, must also fail.
  EXPECT_FALSE(makeHevcDecoderConfiguration(hevcSps, vps, hevcPps).has_value());
  EXPECT_FALSE(makeHevcDecoderConfiguration(vps, hevcSps.slice(0, 8), hevcPps).has_value());
}

}  // namespace
}  // namespace halvane
