#pragma once

#include <optional>

#include "support/pixel_buffer.h"

struct AVFrame;
struct SwsContext;

namespace halvane {

// Turns decoded pictures into PixelBuffers that hold a reference to their AVFrame, so the planes
// are never copied. Planar 4:2:0 and NV12 pass as they are; VAAPI surfaces are transferred to NV12;
// every other layout (10-bit, 4:2:2, 4:4:4) is converted to planar 4:2:0 once.
class DecoderPictureConverter {
 public:
  DecoderPictureConverter() = default;
  ~DecoderPictureConverter();
  DecoderPictureConverter(const DecoderPictureConverter&) = delete;
  DecoderPictureConverter& operator=(const DecoderPictureConverter&) = delete;

  // Takes over the frame's reference. Sets `status` to an AVERROR and returns null on failure.
  PixelBufferRef makePixelBuffer(AVFrame* frame, int& status);

 private:
  SwsContext* scaler_ = nullptr;
};

}  // namespace halvane
