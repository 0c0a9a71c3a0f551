/*
 * Encodes and decodes the binary messages of the wire: length-prefixed stream messages, video and
 * audio frames with a JSON header, fixed 21-byte cursor states and 16-byte video datagram chunks.
 * Every multi-byte integer is big-endian. It is read through readBigEndian, which checks bounds
 * before touching a byte, and written by writeBigEndian into a block already sized for it. Video
 * and audio frames share one layout: a four-byte magic, a zero byte, a four-byte header length,
 * the header JSON, then the bodies in the order the header's lengths name them. Frame and datagram
 * parsers return slices of the input Bytes, and every serializer fills one freshly created
 * ByteBlock.
 */
#include "protocol/binary_wire.h"

#include <bit>
#include <cstring>
#include <limits>

namespace halvane {
namespace {

// Folds the bytes in from the most significant end, so bytes 0x01 0x02 at the offset give 0x0102,
// which is 258. The bound check subtracts rather than adds, so a huge offset cannot wrap around.
// An offset equal to the size passes the first test and fails the second.
template <typename Value>
std::optional<Value> readBigEndian(std::span<const std::uint8_t> data, std::int64_t offset) {
  if (offset < 0) return std::nullopt;
  const auto start = static_cast<std::uint64_t>(offset);
  if (start > data.size() || data.size() - start < sizeof(Value)) return std::nullopt;
  Value value = 0;
  for (std::size_t i = 0; i < sizeof(Value); ++i) {
    value = static_cast<Value>((value << 8) | data[start + i]);
  }
  return value;
}

// The caller must have sizeof(Value) writable bytes at out, and nothing is checked here. Byte i
// takes the value shifted down by 8 times the number of bytes after it, so the most significant
// byte comes first.
template <typename Value>
void writeBigEndian(std::uint8_t* out, Value value) {
  for (std::size_t i = 0; i < sizeof(Value); ++i) {
    out[i] = static_cast<std::uint8_t>(value >> (8 * (sizeof(Value) - 1 - i)));
  }
}

// False when the data is shorter than four bytes, since the read then yields nothing and nothing
// never equals a magic.
bool hasMagic(std::span<const std::uint8_t> data, std::uint32_t magic) {
  return NetworkProtocol::readUInt32BigEndian(data, 0) == magic;
}

// "LXVF" and "LXAF" share their first nine bytes: magic, reserved byte, header length.
constexpr std::size_t kMediaPreambleSize = 9;
// Magic 4, flags 1, timestamp 8 and two 4-byte floats: 4 + 1 + 8 + 4 + 4 = 21.
constexpr std::size_t kCursorMessageSize = 21;
// Magic 4, frame index 8, chunk count 2, chunk index 2.
constexpr std::size_t kDatagramHeaderSize = 16;

// The header JSON of a media message; the returned offset is where the bytes after it begin.
struct MediaPreamble {
  std::string_view headerJson;
  std::size_t bodyOffset = 0;
};

// The size test keeps the length read at offset 5 inside the data. The length is then compared
// with what follows the nine-byte preamble, so a header length of 10 in a message of at least 19
// bytes gives a body offset of 19. The reserved byte at offset 4 is not checked.
std::optional<MediaPreamble> readMediaPreamble(const Bytes& data, std::uint32_t magic) {
  if (data.size() <= 8 || !hasMagic(data.span(), magic)) return std::nullopt;
  const auto headerLength = NetworkProtocol::readUInt32BigEndian(data.span(), 5);
  if (!headerLength || *headerLength > data.size() - kMediaPreambleSize) return std::nullopt;
  const auto text = data.text();
  return MediaPreamble{text.substr(kMediaPreambleSize, *headerLength), kMediaPreambleSize + *headerLength};
}

// Cuts `length` bytes at `offset` when they fit in what remains; lengths come from the sender, so
// they are compared with the remaining size rather than added up.
std::optional<Bytes> cut(const Bytes& data, std::size_t& offset, std::int64_t length) {
  // A negative length from the header is refused before the cast to unsigned could turn it into a
  // huge one. The offset starts at a body offset inside the data and only advances by lengths that
  // fit, so the subtraction below cannot wrap.
  if (length < 0) return std::nullopt;
  const auto wanted = static_cast<std::uint64_t>(length);
  if (wanted > data.size() - offset) return std::nullopt;
  Bytes piece = data.slice(offset, static_cast<std::size_t>(wanted));
  offset += static_cast<std::size_t>(wanted);
  return piece;
}

// Empty parameter sets come back as absent, so a frame without them and one with zero-length ones
// decode alike.
std::optional<Bytes> presentWhenNonEmpty(Bytes bytes) {
  if (bytes.empty()) return std::nullopt;
  return bytes;
}

// Sizes the block once from the header and every part. It then writes the preamble (magic, zero
// reserved byte, header length) and copies the header and the parts back to back. The first check
// is there because the header length must fit the 32-bit field; empty parts are not copied but
// still add zero to the offset.
std::optional<Bytes> buildMediaMessage(std::uint32_t magic, const std::string& headerJson,
                                       std::initializer_list<const Bytes*> parts) {
  if (headerJson.size() > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  std::size_t total = kMediaPreambleSize + headerJson.size();
  for (const Bytes* part : parts) total += part->size();
  auto block = ByteBlock::create(total);
  std::uint8_t* out = block->data();
  writeBigEndian(out, magic);
  out[4] = 0;
  writeBigEndian(out + 5, static_cast<std::uint32_t>(headerJson.size()));
  std::memcpy(out + kMediaPreambleSize, headerJson.data(), headerJson.size());
  std::size_t offset = kMediaPreambleSize + headerJson.size();
  for (const Bytes* part : parts) {
    if (!part->empty()) std::memcpy(out + offset, part->data(), part->size());
    offset += part->size();
  }
  return Bytes(std::move(block), 0, total);
}

}  // namespace

namespace NetworkProtocol {

std::optional<std::uint16_t> readUInt16BigEndian(std::span<const std::uint8_t> data, std::int64_t offset) {
  return readBigEndian<std::uint16_t>(data, offset);
}

std::optional<std::uint32_t> readUInt32BigEndian(std::span<const std::uint8_t> data, std::int64_t offset) {
  return readBigEndian<std::uint32_t>(data, offset);
}

std::optional<std::uint64_t> readUInt64BigEndian(std::span<const std::uint8_t> data, std::int64_t offset) {
  return readBigEndian<std::uint64_t>(data, offset);
}

// The two magics differ, so at most one test can match. Anything shorter than four bytes is an
// envelope.
StreamMessageKind classifyStreamMessage(std::span<const std::uint8_t> message) {
  if (hasMagic(message, kMagicVideoFrame)) return StreamMessageKind::videoFrame;
  if (hasMagic(message, kMagicAudioFrame)) return StreamMessageKind::audioFrame;
  return StreamMessageKind::envelope;
}

// The prefix counts only the message, not its own four bytes, so a 100-byte message becomes 104
// bytes starting 00 00 00 64. kMaxMessageLength is 2^27 bytes, which fits the 32-bit prefix.
std::optional<Bytes> wrapLengthPrefix(std::span<const std::uint8_t> message) {
  if (message.size() > kMaxMessageLength) return std::nullopt;
  auto block = ByteBlock::create(4 + message.size());
  writeBigEndian(block->data(), static_cast<std::uint32_t>(message.size()));
  if (!message.empty()) std::memcpy(block->data() + 4, message.data(), message.size());
  return Bytes(std::move(block), 0, 4 + message.size());
}

}  // namespace NetworkProtocol

namespace BinaryFrameWire {

// Bodies follow the header in the order VPS, SPS, PPS, payload, and each is cut with the length
// the header gives. A missing VPS length means no VPS bytes. Any length that overruns the data
// fails the whole frame, and bytes after the payload are ignored.
std::optional<BinaryVideoFrame> deserialize(const Bytes& data) {
  const auto preamble = readMediaPreamble(data, NetworkProtocol::kMagicVideoFrame);
  if (!preamble) return std::nullopt;
  auto header = decodeJson<BinaryFrameHeader>(preamble->headerJson);
  if (!header) return std::nullopt;
  std::size_t offset = preamble->bodyOffset;
  auto vps = cut(data, offset, header->vpsLength.value_or(0));
  if (!vps) return std::nullopt;
  auto sps = cut(data, offset, header->spsLength);
  if (!sps) return std::nullopt;
  auto pps = cut(data, offset, header->ppsLength);
  if (!pps) return std::nullopt;
  auto payload = cut(data, offset, header->payloadLength);
  if (!payload) return std::nullopt;
  return BinaryVideoFrame{std::move(*header), presentWhenNonEmpty(std::move(*vps)),
                          presentWhenNonEmpty(std::move(*sps)), presentWhenNonEmpty(std::move(*pps)),
                          std::move(*payload)};
}

std::optional<Bytes> serialize(BinaryFrameHeader header, const Bytes& vps, const Bytes& sps, const Bytes& pps,
                               const Bytes& payload) {
  // The lengths are overwritten from the byte strings, so the header cannot disagree with the
  // body. An empty VPS is left out of the header rather than sent as zero.
  header.vpsLength = vps.empty() ? std::nullopt : std::optional<std::int64_t>(static_cast<std::int64_t>(vps.size()));
  header.spsLength = static_cast<std::int64_t>(sps.size());
  header.ppsLength = static_cast<std::int64_t>(pps.size());
  header.payloadLength = static_cast<std::int64_t>(payload.size());
  const auto headerJson = encodeJson(header);
  if (!headerJson) return std::nullopt;
  return buildMediaMessage(NetworkProtocol::kMagicVideoFrame, *headerJson, {&vps, &sps, &pps, &payload});
}

}  // namespace BinaryFrameWire

namespace BinaryAudioWire {

// Same preamble as video frames, followed by a single payload whose length the header names.
std::optional<BinaryAudioFrame> deserialize(const Bytes& data) {
  const auto preamble = readMediaPreamble(data, NetworkProtocol::kMagicAudioFrame);
  if (!preamble) return std::nullopt;
  auto header = decodeJson<BinaryAudioHeader>(preamble->headerJson);
  if (!header) return std::nullopt;
  std::size_t offset = preamble->bodyOffset;
  auto payload = cut(data, offset, header->payloadLength);
  if (!payload) return std::nullopt;
  return BinaryAudioFrame{std::move(*header), std::move(*payload)};
}

std::optional<Bytes> serialize(BinaryAudioHeader header, const Bytes& payload) {
  header.payloadLength = static_cast<std::int64_t>(payload.size());
  const auto headerJson = encodeJson(header);
  if (!headerJson) return std::nullopt;
  return buildMediaMessage(NetworkProtocol::kMagicAudioFrame, *headerJson, {&payload});
}

}  // namespace BinaryAudioWire

namespace BinaryCursorWire {

std::optional<CursorStatePayload> deserialize(const Bytes& data) {
  // The message must be exactly 21 bytes. In the flags byte, bit 0 is visibility and bits 1 and 2
  // hold the ownership code; code 3 names no intent and is refused, and the other bits are
  // ignored. The dereferences below cannot fail, because the size was checked.
  if (data.size() != kCursorMessageSize || !hasMagic(data.span(), NetworkProtocol::kMagicCursor)) return std::nullopt;
  const std::uint8_t flags = data[4];
  const unsigned ownershipCode = (flags >> 1) & 0x3;
  if (ownershipCode > 2) return std::nullopt;
  CursorStatePayload state;
  state.isVisible = (flags & 0x1) != 0;
  state.ownershipIntent = static_cast<CursorOwnershipIntent>(ownershipCode);
  state.timestampNanoseconds = *NetworkProtocol::readUInt64BigEndian(data.span(), 5);
  state.normalizedX = std::bit_cast<float>(*NetworkProtocol::readUInt32BigEndian(data.span(), 13));
  state.normalizedY = std::bit_cast<float>(*NetworkProtocol::readUInt32BigEndian(data.span(), 17));
  return state;
}

// Flags for a visible cursor with ownership code 2 are 1 | (2 << 1) = 5, which deserialize splits
// back into bit 0 and (5 >> 1) & 3 = 2. Coordinates travel as the bit pattern of a float in a
// big-endian 32-bit word.
Bytes serialize(const CursorStatePayload& state) {
  auto block = ByteBlock::create(kCursorMessageSize);
  std::uint8_t* out = block->data();
  writeBigEndian(out, NetworkProtocol::kMagicCursor);
  out[4] = static_cast<std::uint8_t>((state.isVisible ? 1 : 0) | (static_cast<unsigned>(state.ownershipIntent) << 1));
  writeBigEndian(out + 5, state.timestampNanoseconds);
  writeBigEndian(out + 13, std::bit_cast<std::uint32_t>(static_cast<float>(state.normalizedX)));
  writeBigEndian(out + 17, std::bit_cast<std::uint32_t>(static_cast<float>(state.normalizedY)));
  return Bytes(std::move(block), 0, kCursorMessageSize);
}

}  // namespace BinaryCursorWire

namespace VideoDatagramWire {

// The chunk index must lie below the count, so a count of 0 is always refused and a count of 3
// allows indices 0 to 2. The payload is the rest of the datagram, possibly empty, sliced from the
// input.
std::optional<VideoDatagramChunk> deserialize(const Bytes& datagram) {
  if (datagram.size() < kDatagramHeaderSize || !hasMagic(datagram.span(), NetworkProtocol::kMagicVideoDatagram)) {
    return std::nullopt;
  }
  const auto span = datagram.span();
  const std::uint16_t chunkCount = *NetworkProtocol::readUInt16BigEndian(span, 12);
  const std::uint16_t chunkIndex = *NetworkProtocol::readUInt16BigEndian(span, 14);
  if (chunkIndex >= chunkCount) return std::nullopt;
  return VideoDatagramChunk{*NetworkProtocol::readUInt64BigEndian(span, 4), chunkCount, chunkIndex,
                            datagram.slice(kDatagramHeaderSize)};
}

// Index and count are written as given, without the check that deserialize applies.
Bytes serialize(std::uint64_t frameIndex, std::uint16_t chunkCount, std::uint16_t chunkIndex,
                std::span<const std::uint8_t> payload) {
  auto block = ByteBlock::create(kDatagramHeaderSize + payload.size());
  std::uint8_t* out = block->data();
  writeBigEndian(out, NetworkProtocol::kMagicVideoDatagram);
  writeBigEndian(out + 4, frameIndex);
  writeBigEndian(out + 12, chunkCount);
  writeBigEndian(out + 14, chunkIndex);
  if (!payload.empty()) std::memcpy(out + kDatagramHeaderSize, payload.data(), payload.size());
  return Bytes(std::move(block), 0, kDatagramHeaderSize + payload.size());
}

}  // namespace VideoDatagramWire

}  // namespace halvane
