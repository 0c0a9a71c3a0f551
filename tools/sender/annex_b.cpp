/*
 * Turns an Annex B byte stream into the length-prefixed picture form and splits such a payload
 * back into NAL units. splitAnnexB cuts the stream at every three-byte start code. convertAnnexB
 * classifies each unit by the type in its header, keeps a copy of the last VPS, SPS and PPS it
 * sees, drops unit types the receiver does not use, and packs the rest behind 4-byte big-endian
 * lengths into one new block. The spans returned by both split functions point into their input,
 * so that input must outlive them.
 */
#include "annex_b.h"

#include <cstring>

#include "protocol/binary_wire.h"

namespace halvane::sender {

namespace {

// Dropped units never reach the payload; picture units keep their stream order.
enum class NalRole { vps, sps, pps, dropped, picture };

struct NalInfo {
  NalRole role = NalRole::picture;
  bool randomAccess = false;
};

// H.264 keeps the type in the low five bits of the first byte; HEVC keeps it in the six bits below
// the top bit. For example, the HEVC byte 0x40 gives (0x40 >> 1) & 0x3F = 32, a VPS. splitAnnexB
// never yields an empty unit, so unit[0] exists.
NalInfo classify(std::span<const std::uint8_t> unit, NalFamily family) {
  if (family == NalFamily::h264) {
    switch (unit[0] & 0x1F) {
      case 7: return {NalRole::sps};
      case 8: return {NalRole::pps};
      case 6:
      case 9: return {NalRole::dropped};
      case 5: return {NalRole::picture, true};
      default: return {NalRole::picture};
    }
  }
  const int type = (unit[0] >> 1) & 0x3F;
  switch (type) {
    case 32: return {NalRole::vps};
    case 33: return {NalRole::sps};
    case 34: return {NalRole::pps};
    case 35:
    case 39:
    case 40: return {NalRole::dropped};
    // HEVC types 16 through 21 mark a random-access picture.
    default: return {NalRole::picture, type >= 16 && type <= 21};
  }
}

}  // namespace

// A four-byte start code 00 00 00 01 is matched at its last three bytes, and finishUnit trims its
// leading zero from the unit before it. Bytes before the first start code are ignored. For
// example, 00 00 01 AA 00 00 00 01 BB gives the units {AA} and {BB}.
std::vector<std::span<const std::uint8_t>> splitAnnexB(std::span<const std::uint8_t> stream) {
  std::vector<std::span<const std::uint8_t>> units;
  const std::size_t size = stream.size();
  std::size_t unitStart = 0;
  bool inUnit = false;
  // Strips every trailing zero byte and pushes nothing when no bytes remain.
  auto finishUnit = [&](std::size_t end) {
    while (end > unitStart && stream[end - 1] == 0) --end;
    if (end > unitStart) units.push_back(stream.subspan(unitStart, end - unitStart));
  };
  std::size_t index = 0;
  while (index + 3 <= size) {
    if (stream[index] == 0 && stream[index + 1] == 0 && stream[index + 2] == 1) {
      if (inUnit) finishUnit(index);
      index += 3;
      unitStart = index;
      inUnit = true;
    } else {
      ++index;
    }
  }
  // The last unit runs to the end of the stream.
  if (inUnit) finishUnit(size);
  return units;
}

// The first pass sizes the payload and collects the picture units; the second pass fills one block
// of exactly that size.
LengthPrefixedPicture convertAnnexB(std::span<const std::uint8_t> stream, NalFamily family) {
  LengthPrefixedPicture picture;
  const auto units = splitAnnexB(stream);
  std::size_t payloadSize = 0;
  std::vector<std::span<const std::uint8_t>> pictureUnits;
  for (const auto unit : units) {
    // HEVC NAL headers are two bytes; anything shorter carries nothing decodable.
    if (family == NalFamily::hevc && unit.size() < 2) continue;
    const NalInfo info = classify(unit, family);
    switch (info.role) {
      case NalRole::vps: picture.parameterSets.vps = Bytes::copyOf(unit); break;
      case NalRole::sps: picture.parameterSets.sps = Bytes::copyOf(unit); break;
      case NalRole::pps: picture.parameterSets.pps = Bytes::copyOf(unit); break;
      case NalRole::dropped: break;
      case NalRole::picture:
        // A unit too long for a 32-bit length prefix is left out.
        if (unit.size() > UINT32_MAX) break;
        picture.containsRandomAccessPoint = picture.containsRandomAccessPoint || info.randomAccess;
        pictureUnits.push_back(unit);
        payloadSize += 4 + unit.size();
        break;
    }
  }
  auto block = ByteBlock::create(payloadSize);
  std::uint8_t* out = block->data();
  for (const auto unit : pictureUnits) {
    const auto length = static_cast<std::uint32_t>(unit.size());
    // The length is written big-endian, so 300 bytes become 00 00 01 2C.
    out[0] = static_cast<std::uint8_t>(length >> 24);
    out[1] = static_cast<std::uint8_t>(length >> 16);
    out[2] = static_cast<std::uint8_t>(length >> 8);
    out[3] = static_cast<std::uint8_t>(length);
    std::memcpy(out + 4, unit.data(), unit.size());
    out += 4 + unit.size();
  }
  picture.payload = Bytes(std::move(block), 0, payloadSize);
  return picture;
}

// Payload 00 00 00 02 AA BB 00 00 00 09 CC yields AA BB; the second length, 9, exceeds the 1 byte
// left, so the list ends there.
std::vector<std::span<const std::uint8_t>> splitLengthPrefixed(std::span<const std::uint8_t> payload) {
  std::vector<std::span<const std::uint8_t>> units;
  std::size_t offset = 0;
  while (offset + 4 <= payload.size()) {
    const auto length = NetworkProtocol::readUInt32BigEndian(payload, static_cast<std::int64_t>(offset));
    if (!length || *length > payload.size() - offset - 4) break;
    units.push_back(payload.subspan(offset + 4, *length));
    offset += 4 + *length;
  }
  return units;
}

}  // namespace halvane::sender
