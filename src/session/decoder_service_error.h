#pragma once

#include <cstdint>
#include <string>

namespace halvane {

// Why DecoderService could not turn a coded frame into a picture. Statuses are libavcodec's
// AVERROR codes (negative errno values or tags).
struct DecoderServiceError {
  enum class Kind {
    formatDescriptionCreationFailed,    // the parameter sets do not form codec extradata
    decompressionSessionCreationFailed, // the codec context did not open
    blockBufferCreationFailed,          // the payload could not be wrapped as a packet
    blockBufferWriteFailed,             // kept for the error model; never raised
    sampleBufferCreationFailed,         // the frame's timing does not fit a packet
    decodeFailed,                       // libavcodec refused the packet or the picture
    parameterSetUnavailable,
    decodeTimedOut,                     // kept for the error model; libavcodec answers synchronously
  };

  Kind kind = Kind::decodeFailed;
  std::int32_t status = 0;  // only meaningful for the kinds that carry one

  bool operator==(const DecoderServiceError&) const = default;
};

// "decodeFailed(-1094995529: Invalid data found when processing input)", "parameterSetUnavailable".
std::string describe(const DecoderServiceError& error);

}  // namespace halvane
