#pragma once

#include <memory>
#include <optional>
#include <string>

#include "protocol/media_records.h"
#include "session/decoder_picture.h"
#include "session/decoder_service_error.h"

struct AVBufferRef;
struct AVCodecContext;

namespace halvane {

// One open libavcodec context for H.264 or HEVC, configured for the lowest latency: slice threads
// only and every picture handed out as soon as it is decoded.
class DecoderSession {
 public:
  // `hardwareDevice` is a VAAPI device reference or null for software decoding. On failure returns
  // null and sets `status` to the AVERROR.
  static std::unique_ptr<DecoderSession> open(VideoCodec codec, const Bytes& extradata, AVBufferRef* hardwareDevice,
                                              int& status);
  ~DecoderSession();
  DecoderSession(const DecoderSession&) = delete;
  DecoderSession& operator=(const DecoderSession&) = delete;

  // Decodes the frame's payload without copying it. No picture and no error when libavcodec
  // needs more input before it can hand one out.
  std::optional<DecoderServiceError> decode(const EncodedFrame& frame, PixelBufferRef& picture);

  // The decoder in use, for the log: "h264 (software)", "hevc (VAAPI)".
  std::string description() const;

 private:
  explicit DecoderSession(AVCodecContext* context);

  AVCodecContext* context_;
  DecoderPictureConverter converter_;
};

}  // namespace halvane
