#pragma once

#include "protocol/media_records.h"

namespace halvane {

// What the frame decode pipeline needs from a video decoder. DecoderService is the one that ships;
// the interface lets the pipeline be driven by a decoder whose timing a test controls.
// Both operations are called from one queue at a time and never fail: a frame that cannot be
// decoded comes back without picture (neither pixelBuffer nor pixelData).
class VideoFrameDecoder {
 public:
  virtual ~VideoFrameDecoder() = default;

  // The JSON path: the packet's payload is an EncodedFrame's JSON text, or else raw BGRA pixels.
  virtual DecodedFrame decode(const VideoPacket& packet) = 0;
  virtual DecodedFrame decodeEncodedFrame(const EncodedFrame& frame) = 0;
};

}  // namespace halvane
