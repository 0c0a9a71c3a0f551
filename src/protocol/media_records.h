/*
 * Plain data records for video frames and audio packets, plus an in-memory DecodedFrame. Except
 * DecodedFrame, each has a defaulted operator== that compares every field, optionals included, and
 * JSON conversions declared at the end.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/wire_enums.h"
#include "support/bytes.h"
#include "support/pixel_buffer.h"

namespace halvane {

struct FrameMetadata {
  std::uint64_t frameIndex = 0;
  std::uint64_t timestampNanoseconds = 0;
  // Empty means the key is left out of the JSON; a JSON null reads as empty too.
  std::optional<std::uint64_t> encodeCompleteTimestampNanoseconds;
  std::int64_t width = 0;
  std::int64_t height = 0;
  bool isKeyFrame = false;
  bool operator==(const FrameMetadata&) const = default;
};

struct EncodedFrame {
  FrameMetadata metadata;
  // These defaults only show in default-constructed records; decoding requires codec and
  // sourcePixelFormat, so it always overwrites them.
  VideoCodec codec = VideoCodec::h264AVCC;
  Bytes payload;
  bool isKeyFrame = false;
  std::int64_t sourceBytesPerRow = 0;
  PixelFormat sourcePixelFormat = PixelFormat::yuv420;
  std::int64_t targetBitrateKbps = 0;
  std::int64_t targetFramesPerSecond = 0;
  // Set or unset independently of codec; nothing ties h264SPS or h264PPS to h264AVCC or hevcVPS to
  // hevcAVCC.
  std::optional<Bytes> h264SPS;
  std::optional<Bytes> h264PPS;
  std::optional<Bytes> hevcVPS;
  bool operator==(const EncodedFrame&) const = default;
};

struct VideoPacket {
  FrameMetadata metadata;
  Bytes payload;  // the JSON text of an EncodedFrame, or raw BGRA pixels
  bool operator==(const VideoPacket&) const = default;
};

// In memory only: a picture on its way from decoding (or capture) to drawing. It holds its picture
// in pixelBuffer or in pixelData.
struct DecodedFrame {
  // Has no operator== and no JSON conversion.
  FrameMetadata metadata;
  PixelBufferRef pixelBuffer;
  // Its default pixelFormat is bgra8, while the wire records default to yuv420.
  std::optional<Bytes> pixelData;
  std::int64_t bytesPerRow = 0;
  PixelFormat pixelFormat = PixelFormat::bgra8;
};

struct BinaryFrameHeader {
  std::uint64_t frameIndex = 0;
  std::uint64_t timestampNanoseconds = 0;
  std::optional<std::uint64_t> encodeCompleteTimestampNanoseconds;
  std::int64_t width = 0;
  std::int64_t height = 0;
  bool isKeyFrame = false;
  VideoCodec codec = VideoCodec::h264AVCC;
  std::int64_t bytesPerRow = 0;
  PixelFormat pixelFormat = PixelFormat::yuv420;
  std::int64_t payloadLength = 0;
  std::int64_t spsLength = 0;
  std::int64_t ppsLength = 0;
  // Optional, unlike spsLength and ppsLength, so headers written without it still decode.
  std::optional<std::int64_t> vpsLength;
  bool operator==(const BinaryFrameHeader&) const = default;
};

struct BinaryAudioHeader {
  std::uint64_t packetIndex = 0;
  std::uint64_t timestampNanoseconds = 0;
  AudioCodec codec = AudioCodec::pcmInt16Interleaved;
  // Matches AudioOutput's fixed 48 kHz, 2-channel format, but the defaults apply only in code;
  // decoding requires every field.
  double sampleRateHz = 48000;
  std::int64_t channelCount = 2;
  std::int64_t frameCount = 0;
  std::int64_t payloadLength = 0;
  bool operator==(const BinaryAudioHeader&) const = default;
};

std::optional<std::string> encodeJson(const FrameMetadata& value);
std::optional<std::string> encodeJson(const EncodedFrame& value);
std::optional<std::string> encodeJson(const VideoPacket& value);
std::optional<std::string> encodeJson(const BinaryFrameHeader& value);
std::optional<std::string> encodeJson(const BinaryAudioHeader& value);

// Only the five specializations below are defined, so decodeJson for any other record type fails
// at link time.
template <typename Record>
std::optional<Record> decodeJson(std::string_view json);

template <> std::optional<FrameMetadata> decodeJson(std::string_view json);
template <> std::optional<EncodedFrame> decodeJson(std::string_view json);
template <> std::optional<VideoPacket> decodeJson(std::string_view json);
template <> std::optional<BinaryFrameHeader> decodeJson(std::string_view json);
template <> std::optional<BinaryAudioHeader> decodeJson(std::string_view json);

}  // namespace halvane
