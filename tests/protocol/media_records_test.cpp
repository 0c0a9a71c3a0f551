/*
 * Tests JSON encoding of the media records (EncodedFrame, VideoPacket, BinaryFrameHeader,
 * BinaryAudioHeader) and the string forms of the pixel format, video codec and audio codec
 * enumerations. A fixed encoded frame is round-tripped with and without its optional parameter
 * sets, and again nested inside a VideoPacket payload. Then it is changed one field at a time to
 * show that one bad enumeration, nested metadata field or Base64 text fails the whole record.
 */
#include "protocol/media_records.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace halvane {
namespace {

using Json = nlohmann::json;

FrameMetadata metadata() {
  FrameMetadata value;
  // uint64 max checks that the frame index keeps its full width through JSON.
  value.frameIndex = 18446744073709551615ull;
  value.timestampNanoseconds = 5;
  value.width = 1920;
  value.height = 1080;
  value.isKeyFrame = true;
  return value;
}

EncodedFrame encodedFrame() {
  EncodedFrame frame;
  frame.metadata = metadata();
  frame.codec = VideoCodec::hevcAVCC;
  // The length 6 is given explicitly because the payload starts with zero bytes, where a C-string
  // constructor would stop.
  frame.payload = Bytes::copyOf(std::string("\0\0\0\x02\x26\x01", 6));
  frame.isKeyFrame = true;
  frame.sourceBytesPerRow = 7680;
  frame.sourcePixelFormat = PixelFormat::yuv420;
  frame.targetBitrateKbps = 40000;
  frame.targetFramesPerSecond = 60;
  return frame;
}

// With no parameter sets, none of the three keys is written, each decodes as an empty optional,
// and the whole frame still compares equal.
TEST(EncodedFrameJson, WithoutParameterSetKeysAllThreeAreAbsent) {
  const auto text = encodeJson(encodedFrame());
  ASSERT_TRUE(text);
  const Json json = Json::parse(*text);
  EXPECT_FALSE(json.contains("h264SPS"));
  EXPECT_FALSE(json.contains("h264PPS"));
  EXPECT_FALSE(json.contains("hevcVPS"));
  const auto decoded = decodeJson<EncodedFrame>(*text);
  ASSERT_TRUE(decoded);
  EXPECT_FALSE(decoded->h264SPS);
  EXPECT_FALSE(decoded->h264PPS);
  EXPECT_FALSE(decoded->hevcVPS);
  EXPECT_EQ(*decoded, encodedFrame());
}

TEST(EncodedFrameJson, ParameterSetsRoundTrip) {
  EncodedFrame frame = encodedFrame();
  frame.h264SPS = Bytes::copyOf("\x42\x01\x01");
  frame.h264PPS = Bytes::copyOf("\x44\x01");
  frame.hevcVPS = Bytes::copyOf("\x40\x01\x0c");
  EXPECT_EQ(decodeJson<EncodedFrame>(*encodeJson(frame)), frame);
}

TEST(VideoPacketJson, CarriesAnEncodedFrameAsItsPayload) {
  const auto inner = encodeJson(encodedFrame());
  ASSERT_TRUE(inner);
  // The packet payload holds the encoded frame's JSON text as bytes. Decoding the packet leaves
  // those bytes untouched, and they are decoded as an EncodedFrame in a second step.
  const VideoPacket packet{metadata(), Bytes::copyOf(*inner)};
  const auto decoded = decodeJson<VideoPacket>(*encodeJson(packet));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(*decoded, packet);
  EXPECT_EQ(decodeJson<EncodedFrame>(decoded->payload.text()), encodedFrame());
}

// A record fails as a whole when one of its enumeration or nested fields is off.
TEST(MediaRecordJson, UnknownEnumerationsAndBrokenMetadataFailTheRecord) {
  const Json frame = Json::parse(*encodeJson(encodedFrame()));
  BinaryFrameHeader header;
  header.codec = VideoCodec::rawBGRA;
  header.pixelFormat = PixelFormat::bgra8;
  const Json binaryHeader = Json::parse(*encodeJson(header));

  struct Case {
    const char* name;
    Json base;
    std::vector<std::string> path;
    Json value;
  };
  // Each path names the keys from the root down to the field that is replaced. A null value stands
  // in for a required flag being unusable.
  const std::vector<Case> cases = {
      {"pixel format of an encoded frame", frame, {"sourcePixelFormat"}, "nv12"},
      {"pixel format in another case", frame, {"sourcePixelFormat"}, "BGRA8"},
      {"codec of an encoded frame", frame, {"codec"}, "av1"},
      {"metadata without its key-frame flag", frame, {"metadata", "isKeyFrame"}, nullptr},
      {"metadata with a negative frame index", frame, {"metadata", "frameIndex"}, -1},
      {"metadata as an array", frame, {"metadata"}, Json::array({1, 2})},
      {"parameter set that is not Base64", frame, {"h264SPS"}, "QgE"},
      {"pixel format of a binary header", binaryHeader, {"pixelFormat"}, "rgba8"},
      {"codec of a binary header", binaryHeader, {"codec"}, "h265"},
  };
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    Json json = testCase.base;
    Json* target = &json;
    // Walks to the parent of the last key. Non-const operator[] would create any missing level,
    // but every path here exists in the base.
    for (std::size_t i = 0; i + 1 < testCase.path.size(); ++i) target = &(*target)[testCase.path[i]];
    (*target)[testCase.path.back()] = testCase.value;
    // The base object tells which record type the case must fail to decode as.
    if (testCase.base == frame) {
      EXPECT_FALSE(decodeJson<EncodedFrame>(json.dump()));
    } else {
      EXPECT_FALSE(decodeJson<BinaryFrameHeader>(json.dump()));
    }
  }
}

// toString and the matching fromString must invert each other for every listed value.
TEST(MediaRecordJson, EveryPixelFormatAndCodecStringIsAccepted) {
  for (auto format : {PixelFormat::bgra8, PixelFormat::yuv420, PixelFormat::yuv422UYVY, PixelFormat::yuv422YUYV}) {
    EXPECT_EQ(pixelFormatFromString(toString(format)), format);
  }
  for (auto codec : {VideoCodec::h264AVCC, VideoCodec::hevcAVCC, VideoCodec::rawBGRA}) {
    EXPECT_EQ(videoCodecFromString(toString(codec)), codec);
  }
  EXPECT_EQ(toString(PixelFormat::yuv422UYVY), "yuv422UYVY");
  EXPECT_EQ(toString(AudioCodec::pcmInt16Interleaved), "pcmInt16Interleaved");
}

// The fractional sample rate must round-trip. Replacing the codec string with an unknown one fails
// the whole header.
TEST(MediaRecordJson, AudioHeaderRoundTripsAndNeedsItsCodec) {
  BinaryAudioHeader header;
  header.packetIndex = 3;
  header.timestampNanoseconds = 4;
  header.sampleRateHz = 44100.5;
  header.frameCount = 480;
  header.payloadLength = 1920;
  const auto text = encodeJson(header);
  ASSERT_TRUE(text);
  EXPECT_EQ(decodeJson<BinaryAudioHeader>(*text), header);
  Json json = Json::parse(*text);
  json["codec"] = "pcmFloat32";
  EXPECT_FALSE(decodeJson<BinaryAudioHeader>(json.dump()));
}

}  // namespace
}  // namespace halvane
