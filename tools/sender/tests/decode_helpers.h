#pragma once

#include <optional>
#include <vector>

#include "annex_b.h"
#include "support/bytes.h"

namespace halvane::sender::testing {

struct DecodeResult {
  int pictures = 0;
  int width = 0;
  int height = 0;
  bool failed = false;  // some packet was refused or some picture reported an error
};

// Decodes length-prefixed pictures the way the receiver does for H.264: parameter sets become avcC
// extradata and each payload goes to libavcodec unchanged.
DecodeResult decodeH264Avcc(const Bytes& sps, const Bytes& pps, const std::vector<Bytes>& payloads);

// Decodes length-prefixed pictures by turning them back into an Annex B stream led by the
// parameter sets; works for both families.
DecodeResult decodeAsAnnexB(NalFamily family, const ParameterSets& parameterSets, const std::vector<Bytes>& payloads);

// Decodes a whole Annex B elementary stream, cut into pictures by libavcodec's own parser, as a
// player reading the file would.
DecodeResult decodeAnnexBStream(NalFamily family, const std::vector<std::uint8_t>& stream);

}  // namespace halvane::sender::testing
