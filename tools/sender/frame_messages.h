#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "annex_b.h"
#include "protocol/media_records.h"
#include "support/bytes.h"

namespace halvane::sender {

// A video frame ready to be put on the wire in any of the three forms.
struct OutgoingVideoFrame {
  FrameMetadata metadata;
  VideoCodec codec = VideoCodec::h264AVCC;
  ParameterSets parameterSets;
  Bytes payload;
  std::int64_t bytesPerRow = 0;
  PixelFormat pixelFormat = PixelFormat::yuv420;
  std::int64_t targetBitrateKbps = 0;
  std::int64_t targetFramesPerSecond = 0;
};

// The "LXVF" message (without the stream's length prefix).
std::optional<Bytes> binaryVideoMessage(const OutgoingVideoFrame& frame);

// The JSON text of a videoFrame envelope: a VideoPacket whose payload is the EncodedFrame's JSON.
std::optional<Bytes> videoEnvelopeMessage(const OutgoingVideoFrame& frame);

// "LXVD" datagrams that together carry `message`; nothing when it needs more than 65,535 chunks.
std::optional<std::vector<Bytes>> videoDatagrams(const Bytes& message, std::uint64_t frameIndex, std::size_t chunkSize);

// A copy of the payload that no decoder accepts: for length-prefixed pictures the first NAL unit
// claims more bytes than the payload holds; raw pixels lose their second half.
Bytes corruptedPayload(const Bytes& payload, VideoCodec codec);

}  // namespace halvane::sender
