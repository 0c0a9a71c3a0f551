#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "protocol/media_records.h"
#include "session/decoder_service_error.h"
#include "session/video_frame_decoder.h"

struct AVBufferRef;

namespace halvane {

class DecoderSession;

// Which decoder DecoderService builds its sessions on; HALVANE_HWDEC=auto|vaapi|none.
enum class HardwareDecodeMode {
  automatic,  // VAAPI when a render node answers, software otherwise
  vaapi,      // VAAPI or nothing: a missing render node fails session creation
  none,       // software only
};

// The mode named by HALVANE_HWDEC; automatic when unset or not one of the three words.
HardwareDecodeMode hardwareDecodeModeFromEnvironment();

// H.264 and HEVC decoding on libavcodec from 4-byte length-prefixed NAL units with out-of-band
// parameter sets, and the pass-through of raw pixels. One codec session serves both codecs; it is
// rebuilt only when the parameter sets change byte for byte. After a failure, frames of that codec
// are refused until a key frame decodes, and onNeedsKeyFrame is called once per failure.
// Not thread-safe: every call comes from the decode queue, one frame at a time.
class DecoderService final : public VideoFrameDecoder {
 public:
  explicit DecoderService(HardwareDecodeMode mode = hardwareDecodeModeFromEnvironment());
  ~DecoderService() override;
  DecoderService(const DecoderService&) = delete;
  DecoderService& operator=(const DecoderService&) = delete;

  DecodedFrame decode(const VideoPacket& packet) override;
  DecodedFrame decodeEncodedFrame(const EncodedFrame& frame) override;

  // Called on the decoding thread after a failed decode. Set it before the first frame.
  std::function<void(const FrameMetadata& metadata, VideoCodec codec)> onNeedsKeyFrame;

  bool awaitingH264KeyFrame() const { return awaitingH264KeyFrame_; }
  bool awaitingHEVCKeyFrame() const { return awaitingHEVCKeyFrame_; }
  // How many codec sessions were opened so far; lets callers see whether a frame reused one.
  std::uint64_t sessionBuildCount() const { return sessionBuildCount_; }

 private:
  DecodedFrame decodeCompressed(const EncodedFrame& frame, bool& awaitingKeyFrame);
  std::optional<DecoderServiceError> refreshH264SessionIfNeeded(const EncodedFrame& frame);
  std::optional<DecoderServiceError> refreshHEVCSessionIfNeeded(const EncodedFrame& frame);
  std::optional<DecoderServiceError> rebuildDecompressionSession(VideoCodec codec, const Bytes& extradata);
  void invalidateSession();
  // The VAAPI device, opened on the first session build; null when decoding in software.
  std::optional<DecoderServiceError> openHardwareDeviceOnce();

  HardwareDecodeMode mode_;
  bool hardwareDeviceProbed_ = false;
  AVBufferRef* hardwareDevice_ = nullptr;
  int hardwareDeviceStatus_ = 0;
  std::unique_ptr<DecoderSession> session_;
  bool awaitingH264KeyFrame_ = false;
  bool awaitingHEVCKeyFrame_ = false;
  std::optional<Bytes> cachedH264SPS_;
  std::optional<Bytes> cachedH264PPS_;
  std::optional<Bytes> cachedHEVCVPS_;
  std::optional<Bytes> cachedHEVCSPS_;
  std::optional<Bytes> cachedHEVCPPS_;
  std::uint64_t sessionBuildCount_ = 0;
  std::string loggedDecoderName_;
};

}  // namespace halvane
