/*
 * Turns an OutgoingVideoFrame into the sender's wire forms: a binary LXVF message, and a JSON
 * videoFrame envelope wrapping an EncodedFrame. It also splits either message into numbered
 * datagrams and builds undecodable copies of a payload.
 */
#include "frame_messages.h"

#include <cstring>

#include "protocol/binary_wire.h"
#include "protocol/control_messages.h"

namespace halvane::sender {

std::optional<Bytes> binaryVideoMessage(const OutgoingVideoFrame& frame) {
  BinaryFrameHeader header;
  header.frameIndex = frame.metadata.frameIndex;
  header.timestampNanoseconds = frame.metadata.timestampNanoseconds;
  header.encodeCompleteTimestampNanoseconds = frame.metadata.encodeCompleteTimestampNanoseconds;
  header.width = frame.metadata.width;
  header.height = frame.metadata.height;
  header.isKeyFrame = frame.metadata.isKeyFrame;
  header.codec = frame.codec;
  header.bytesPerRow = frame.bytesPerRow;
  header.pixelFormat = frame.pixelFormat;
  // An absent parameter set is serialized as an empty byte run.
  const auto orEmpty = [](const std::optional<Bytes>& set) { return set.value_or(Bytes()); };
  return BinaryFrameWire::serialize(header, orEmpty(frame.parameterSets.vps), orEmpty(frame.parameterSets.sps),
                                    orEmpty(frame.parameterSets.pps), frame.payload);
}

std::optional<Bytes> videoEnvelopeMessage(const OutgoingVideoFrame& frame) {
  EncodedFrame encoded;
  encoded.metadata = frame.metadata;
  encoded.codec = frame.codec;
  encoded.payload = frame.payload;
  encoded.isKeyFrame = frame.metadata.isKeyFrame;
  encoded.sourceBytesPerRow = frame.bytesPerRow;
  encoded.sourcePixelFormat = frame.pixelFormat;
  encoded.targetBitrateKbps = frame.targetBitrateKbps;
  encoded.targetFramesPerSecond = frame.targetFramesPerSecond;
  // SPS and PPS fill the h264 fields whatever the codec.
  encoded.h264SPS = frame.parameterSets.sps;
  encoded.h264PPS = frame.parameterSets.pps;
  encoded.hevcVPS = frame.parameterSets.vps;
  // JSON is encoded twice: the EncodedFrame's JSON becomes the byte payload of a VideoPacket,
  // whose own JSON goes into the envelope. If either encoding fails, the result is empty.
  const auto encodedJson = encodeJson(encoded);
  if (!encodedJson) return std::nullopt;
  const auto packetJson = encodeJson(VideoPacket{frame.metadata, Bytes::copyOf(*encodedJson)});
  if (!packetJson) return std::nullopt;
  return Bytes::copyOf(NetworkProtocol::makeEnvelope(MessageType::videoFrame, *packetJson));
}

std::optional<std::vector<Bytes>> videoDatagrams(const Bytes& message, std::uint64_t frameIndex, std::size_t chunkSize) {
  if (chunkSize == 0) return std::nullopt;
  // Ceiling division, where an empty message still takes one empty datagram. For example, 3000
  // bytes at chunk size 1200 give three chunks of 1200, 1200 and 600.
  const std::size_t chunkCount = message.empty() ? 1 : (message.size() + chunkSize - 1) / chunkSize;
  // The chunk count and each index travel as 16-bit fields.
  if (chunkCount > UINT16_MAX) return std::nullopt;
  std::vector<Bytes> datagrams;
  datagrams.reserve(chunkCount);
  for (std::size_t index = 0; index < chunkCount; ++index) {
    const std::size_t offset = index * chunkSize;
    const std::size_t length = std::min(chunkSize, message.size() - offset);
    datagrams.push_back(VideoDatagramWire::serialize(frameIndex, static_cast<std::uint16_t>(chunkCount),
                                                     static_cast<std::uint16_t>(index),
                                                     message.span().subspan(offset, length)));
  }
  return datagrams;
}

Bytes corruptedPayload(const Bytes& payload, VideoCodec codec) {
  // Keeps the first half, rounded down: 9 bytes keep 4.
  if (codec == VideoCodec::rawBGRA) return payload.slice(0, payload.size() / 2);
  auto block = ByteBlock::create(payload.size());
  if (!payload.empty()) std::memcpy(block->data(), payload.data(), payload.size());
  // The first length prefix is set to the whole payload size, which is 4 more than the room behind
  // it. A payload under 4 bytes is copied unchanged.
  if (payload.size() >= 4) {
    const auto claimed = static_cast<std::uint32_t>(std::min<std::size_t>(payload.size(), UINT32_MAX));
    block->data()[0] = static_cast<std::uint8_t>(claimed >> 24);
    block->data()[1] = static_cast<std::uint8_t>(claimed >> 16);
    block->data()[2] = static_cast<std::uint8_t>(claimed >> 8);
    block->data()[3] = static_cast<std::uint8_t>(claimed);
  }
  return Bytes(std::move(block), 0, payload.size());
}

}  // namespace halvane::sender
