#pragma once

#include <cstdint>
#include <string>

#include "protocol/media_records.h"

namespace halvane {

// Sent by the frame decode pipeline for each frame it handed to the renderer.
struct ReceiverFrameProcessingUpdate {
  FrameMetadata metadata;
  std::int64_t payloadByteCount = 0;  // coded payload (binary path) or packet payload (JSON path)
  std::string renderSource;           // "decoded_pixel_buffer" or "decoded_bytes"
  std::uint64_t replacedBeforeRenderCount = 0;
  std::uint64_t arrivalNanoseconds = 0;
  std::uint64_t renderTimestampNanoseconds = 0;
  bool operator==(const ReceiverFrameProcessingUpdate&) const = default;
};

}  // namespace halvane
