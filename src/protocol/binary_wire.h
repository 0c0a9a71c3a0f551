#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "protocol/control_messages.h"
#include "protocol/media_records.h"
#include "support/bytes.h"

namespace halvane {

namespace NetworkProtocol {

// The value stored big-endian at `offset` of `data`; nothing when the offset is negative or the
// value would reach past the end.
std::optional<std::uint16_t> readUInt16BigEndian(std::span<const std::uint8_t> data, std::int64_t offset);
std::optional<std::uint32_t> readUInt32BigEndian(std::span<const std::uint8_t> data, std::int64_t offset);
std::optional<std::uint64_t> readUInt64BigEndian(std::span<const std::uint8_t> data, std::int64_t offset);

constexpr std::uint32_t kMagicVideoFrame = 0x4C585646;     // "LXVF"
constexpr std::uint32_t kMagicAudioFrame = 0x4C584146;     // "LXAF"
constexpr std::uint32_t kMagicCursor = 0x4C58434D;         // "LXCM"
constexpr std::uint32_t kMagicVideoDatagram = 0x4C585644;  // "LXVD"

// The largest message the 4-byte stream length prefix may announce.
constexpr std::uint32_t kMaxMessageLength = 134'217'728;

enum class StreamMessageKind { videoFrame, audioFrame, envelope };

// Decided on the message bytes alone: "LXVF", then "LXAF", every other message is an envelope.
StreamMessageKind classifyStreamMessage(std::span<const std::uint8_t> message);

// The 4-byte big-endian length followed by the message; nothing when the message is longer than
// kMaxMessageLength.
std::optional<Bytes> wrapLengthPrefix(std::span<const std::uint8_t> message);

}  // namespace NetworkProtocol

struct BinaryVideoFrame {
  BinaryFrameHeader header;
  std::optional<Bytes> vps;
  std::optional<Bytes> sps;
  std::optional<Bytes> pps;
  Bytes payload;
};

struct BinaryAudioFrame {
  BinaryAudioHeader header;
  Bytes payload;
};

struct VideoDatagramChunk {
  std::uint64_t frameIndex = 0;
  std::int64_t chunkCount = 0;
  std::int64_t chunkIndex = 0;
  Bytes payload;
};

// Every parser returns slices of its input (payload bytes are never copied) or nothing; none throws
// and none reads outside its input.
namespace BinaryFrameWire {
std::optional<BinaryVideoFrame> deserialize(const Bytes& data);
// An "LXVF" message; the header's lengths are set from the byte strings given. Nothing when the
// header does not encode.
std::optional<Bytes> serialize(BinaryFrameHeader header, const Bytes& vps, const Bytes& sps, const Bytes& pps,
                               const Bytes& payload);
}  // namespace BinaryFrameWire

namespace BinaryAudioWire {
std::optional<BinaryAudioFrame> deserialize(const Bytes& data);
std::optional<Bytes> serialize(BinaryAudioHeader header, const Bytes& payload);
}  // namespace BinaryAudioWire

namespace BinaryCursorWire {
std::optional<CursorStatePayload> deserialize(const Bytes& data);
// 21 bytes; the appearance is not carried. Coordinates are narrowed to single precision.
Bytes serialize(const CursorStatePayload& state);
}  // namespace BinaryCursorWire

namespace VideoDatagramWire {
std::optional<VideoDatagramChunk> deserialize(const Bytes& datagram);
Bytes serialize(std::uint64_t frameIndex, std::uint16_t chunkCount, std::uint16_t chunkIndex,
                std::span<const std::uint8_t> payload);
}  // namespace VideoDatagramWire

}  // namespace halvane
