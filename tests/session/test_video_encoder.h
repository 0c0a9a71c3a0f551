#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "protocol/media_records.h"
#include "support/bytes.h"

namespace halvane::testing {

// One coded frame as a sender puts it on the wire: 4-byte length-prefixed NAL units, with the
// parameter sets carried out of band on key frames only.
struct TestVideoFrame {
  std::uint64_t frameIndex = 0;
  bool isKeyFrame = false;
  Bytes payload;
  std::optional<Bytes> vps;
  std::optional<Bytes> sps;
  std::optional<Bytes> pps;
};

struct TestVideoStream {
  VideoCodec codec = VideoCodec::h264AVCC;
  int width = 0;
  int height = 0;
  std::vector<TestVideoFrame> frames;
};

struct TestVideoSettings {
  VideoCodec codec = VideoCodec::h264AVCC;
  int width = 64;
  int height = 64;
  int frameCount = 8;
  int keyFrameInterval = 4;
  std::int64_t bitRate = 0;  // 0: constant quality, good enough to compare pixels
  int framesPerSecond = 60;
  // Above 0: a fine texture of this amplitude moves with the blocks, so that the stream costs bits
  // like screen content does (benchmarks); pixels then no longer match testPatternLuma.
  int textureAmplitude = 0;
};

// True when libavcodec offers the encoder for the codec (libx264, libx265).
bool testEncoderAvailable(VideoCodec codec);

// Encodes testPatternLuma (with flat chroma) with zero latency and no B-frames; a key frame every
// keyFrameInterval frames, starting with the first.
TestVideoStream encodeTestVideo(const TestVideoSettings& settings);

// The luma sample of the moving pattern: 16-pixel blocks that move 2 pixels right per frame.
std::uint8_t testPatternLuma(int frameIndex, int x, int y);

// The records a sender would build around a test frame.
EncodedFrame encodedFrameFor(const TestVideoStream& stream, const TestVideoFrame& frame);
BinaryFrameHeader binaryHeaderFor(const TestVideoStream& stream, const TestVideoFrame& frame);

}  // namespace halvane::testing
