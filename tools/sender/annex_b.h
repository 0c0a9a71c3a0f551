#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "support/bytes.h"

namespace halvane::sender {

enum class NalFamily { h264, hevc };

// The NAL units of an Annex B byte stream without their start codes; zero bytes that trail a unit
// belong to the next start code and are left out.
std::vector<std::span<const std::uint8_t>> splitAnnexB(std::span<const std::uint8_t> stream);

struct ParameterSets {
  std::optional<Bytes> vps;
  std::optional<Bytes> sps;
  std::optional<Bytes> pps;
};

// One coded picture in the receiver's form: parameter sets as bare NAL units, every other NAL unit
// of the picture preceded by its length as a 4-byte big-endian number. Access-unit delimiters and
// SEI messages are left out; the receiver has no use for them.
struct LengthPrefixedPicture {
  ParameterSets parameterSets;
  Bytes payload;
  bool containsRandomAccessPoint = false;
};

LengthPrefixedPicture convertAnnexB(std::span<const std::uint8_t> stream, NalFamily family);

// The NAL units of a length-prefixed payload, without their lengths; a length that reaches past the
// end (a damaged payload) ends the list.
std::vector<std::span<const std::uint8_t>> splitLengthPrefixed(std::span<const std::uint8_t> payload);

}  // namespace halvane::sender
