#pragma once

#include <optional>

#include "support/bytes.h"

namespace halvane {

// libavcodec's out-of-band configuration records for streams of 4-byte length-prefixed NAL units.
// Each parameter set is one NAL unit without start code. Nothing when a parameter set is not of
// its NAL type, is too short to carry its profile, or is too long for the record's 16-bit length.

// avcC: SPS then PPS.
std::optional<Bytes> makeAvcDecoderConfiguration(const Bytes& sps, const Bytes& pps);
// hvcC: VPS, SPS and PPS, each in an array of its own.
std::optional<Bytes> makeHevcDecoderConfiguration(const Bytes& vps, const Bytes& sps, const Bytes& pps);

}  // namespace halvane
