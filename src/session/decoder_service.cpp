/*
 * Decodes video packets either as raw pixels or as H.264/HEVC frames through one DecoderSession.
 * decode parses the payload as an EncodedFrame and otherwise takes it as BGRA. Compressed frames
 * go through decodeCompressed, which rebuilds the session when the frame's parameter sets differ
 * from the cached copies and then decodes. On any error it drops the session, marks that codec as
 * awaiting a key frame and calls onNeedsKeyFrame. The VAAPI device is probed once, on the first
 * session build, and every later session reuses it.
 */
#include "session/decoder_service.h"

#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string_view>

#include "session/decoder_extradata.h"
#include "session/decoder_session.h"
#include "support/log.h"

extern "C" {
#include <libavutil/buffer.h>
#include <libavutil/error.h>
#include <libavutil/hwcontext.h>
}

namespace halvane {
namespace {

constexpr std::string_view kTag = "[DecoderService]";
// Render nodes renderD128 through renderD191 are tried in order.
constexpr int kFirstRenderNode = 128;
constexpr int kRenderNodeCount = 64;

using Kind = DecoderServiceError::Kind;

// Only metadata and format are set, with a stride of zero; this is the shape returned for every
// frame that yields no picture.
DecodedFrame frameWithoutPicture(const FrameMetadata& metadata, PixelFormat pixelFormat) {
  DecodedFrame frame;
  frame.metadata = metadata;
  frame.bytesPerRow = 0;
  frame.pixelFormat = pixelFormat;
  return frame;
}

std::string_view codecName(VideoCodec codec) { return codec == VideoCodec::hevcAVCC ? "HEVC" : "H.264"; }

// The first render node that can be opened, or nothing.
std::optional<std::string> firstAnsweringRenderNode() {
  for (int number = kFirstRenderNode; number < kFirstRenderNode + kRenderNodeCount; ++number) {
    const std::string path = "/dev/dri/renderD" + std::to_string(number);
    // The descriptor is only a probe: it is closed at once, and only the path is passed to
    // libavutil.
    const int descriptor = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (descriptor < 0) continue;
    ::close(descriptor);
    return path;
  }
  return std::nullopt;
}

// An empty cache never matches, so the first frame that brings parameter sets always builds a
// session.
bool sameBytes(const std::optional<Bytes>& cached, const Bytes& given) { return cached && *cached == given; }

Bytes ownCopy(const Bytes& bytes) { return Bytes::copyOf(bytes.span()); }

}  // namespace

HardwareDecodeMode hardwareDecodeModeFromEnvironment() {
  const char* value = std::getenv("HALVANE_HWDEC");
  const std::string_view mode = value ? value : "auto";
  if (mode == "vaapi") return HardwareDecodeMode::vaapi;
  if (mode == "none") return HardwareDecodeMode::none;
  return HardwareDecodeMode::automatic;
}

DecoderService::DecoderService(HardwareDecodeMode mode) : mode_(mode) {}

DecoderService::~DecoderService() {
  invalidateSession();
  av_buffer_unref(&hardwareDevice_);
}

DecodedFrame DecoderService::decode(const VideoPacket& packet) {
  if (const auto encoded = decodeJson<EncodedFrame>(packet.payload.text())) return decodeEncodedFrame(*encoded);

  // Not an EncodedFrame: the payload is raw BGRA pixels of the packet's width.
  DecodedFrame frame = frameWithoutPicture(packet.metadata, PixelFormat::bgra8);
  std::int64_t bytesPerRow = 0;
  // If width × 4 overflows and the width is positive, no stride fits and the frame goes out empty;
  // if it overflows with a non-positive width, the stride falls back to 1.
  if (__builtin_mul_overflow(packet.metadata.width, 4, &bytesPerRow)) {
    if (packet.metadata.width > 0) return frame;  // no stride fits: nothing to draw
    bytesPerRow = 1;
  }
  frame.pixelData = packet.payload;
  // Zero or negative widths give a stride of 1: a width of 0 or −5 is stored as 1.
  frame.bytesPerRow = bytesPerRow < 1 ? 1 : bytesPerRow;
  return frame;
}

DecodedFrame DecoderService::decodeEncodedFrame(const EncodedFrame& frame) {
  switch (frame.codec) {
    case VideoCodec::rawBGRA: {
      DecodedFrame decoded = frameWithoutPicture(frame.metadata, frame.sourcePixelFormat);
      decoded.pixelData = frame.payload;
      decoded.bytesPerRow = frame.sourceBytesPerRow;
      return decoded;
    }
    case VideoCodec::h264AVCC: return decodeCompressed(frame, awaitingH264KeyFrame_);
    case VideoCodec::hevcAVCC: return decodeCompressed(frame, awaitingHEVCKeyFrame_);
  }
  // Reached only for a codec value outside the three enumerators.
  return frameWithoutPicture(frame.metadata, frame.sourcePixelFormat);
}

DecodedFrame DecoderService::decodeCompressed(const EncodedFrame& frame, bool& awaitingKeyFrame) {
  // While awaiting a key frame, delta frames are dropped without touching the session or calling
  // onNeedsKeyFrame again.
  if (awaitingKeyFrame && !frame.isKeyFrame) return frameWithoutPicture(frame.metadata, PixelFormat::bgra8);

  std::optional<DecoderServiceError> error =
      frame.codec == VideoCodec::hevcAVCC ? refreshHEVCSessionIfNeeded(frame) : refreshH264SessionIfNeeded(frame);
  PixelBufferRef picture;
  if (!error) {
    error = session_ ? session_->decode(frame, picture) : DecoderServiceError{Kind::parameterSetUnavailable, 0};
  }
  const std::string index = std::to_string(frame.metadata.frameIndex);
  if (error) {
    // Dropping the session also clears every cached parameter set, so the next key frame rebuilds
    // from its own sets.
    awaitingKeyFrame = true;
    invalidateSession();
    logLine(kTag, std::string(codecName(frame.codec)) + " decode failed for frame " + index + ": " + describe(*error));
    if (onNeedsKeyFrame) onNeedsKeyFrame(frame.metadata, frame.codec);
    return frameWithoutPicture(frame.metadata, frame.sourcePixelFormat);
  }
  // A decode that succeeds without a picture leaves the awaiting flag unchanged and asks for no
  // key frame.
  if (!picture) {
    logLine(kTag, std::string(codecName(frame.codec)) + " decode returned nil for frame " + index);
    return frameWithoutPicture(frame.metadata, frame.sourcePixelFormat);
  }

  awaitingKeyFrame = false;
  DecodedFrame decoded;
  decoded.metadata = frame.metadata;
  // The stride reported is that of plane 0; NV12 and planar buffers are both labelled yuv420.
  decoded.bytesPerRow = static_cast<std::int64_t>(picture->plane(0).bytesPerRow);
  decoded.pixelFormat = PixelFormat::yuv420;
  decoded.pixelBuffer = std::move(picture);
  return decoded;
}

std::optional<DecoderServiceError> DecoderService::refreshH264SessionIfNeeded(const EncodedFrame& frame) {
  // Frames without parameter sets reuse the current session and fail only when none is open.
  if (!frame.h264SPS || !frame.h264PPS) {
    if (!session_) return DecoderServiceError{Kind::parameterSetUnavailable, 0};
    return std::nullopt;
  }
  // The session is kept only when both sets equal the cached copies byte for byte.
  if (session_ && sameBytes(cachedH264SPS_, *frame.h264SPS) && sameBytes(cachedH264PPS_, *frame.h264PPS)) {
    return std::nullopt;
  }
  const auto extradata = makeAvcDecoderConfiguration(*frame.h264SPS, *frame.h264PPS);
  if (!extradata) return DecoderServiceError{Kind::formatDescriptionCreationFailed, AVERROR_INVALIDDATA};
  // The cache is written only after a successful rebuild; after a failure it stays empty, because
  // the rebuild cleared it first.
  if (auto error = rebuildDecompressionSession(VideoCodec::h264AVCC, *extradata)) return error;
  // Copies, so that the cache does not keep a whole received frame alive.
  cachedH264SPS_ = ownCopy(*frame.h264SPS);
  cachedH264PPS_ = ownCopy(*frame.h264PPS);
  return std::nullopt;
}

std::optional<DecoderServiceError> DecoderService::refreshHEVCSessionIfNeeded(const EncodedFrame& frame) {
  // The HEVC SPS and PPS are read from the h264SPS and h264PPS fields.
  if (!frame.hevcVPS || !frame.h264SPS || !frame.h264PPS) {
    if (!session_) return DecoderServiceError{Kind::parameterSetUnavailable, 0};
    return std::nullopt;
  }
  if (session_ && sameBytes(cachedHEVCVPS_, *frame.hevcVPS) && sameBytes(cachedHEVCSPS_, *frame.h264SPS) &&
      sameBytes(cachedHEVCPPS_, *frame.h264PPS)) {
    return std::nullopt;
  }
  const auto extradata = makeHevcDecoderConfiguration(*frame.hevcVPS, *frame.h264SPS, *frame.h264PPS);
  if (!extradata) return DecoderServiceError{Kind::formatDescriptionCreationFailed, AVERROR_INVALIDDATA};
  if (auto error = rebuildDecompressionSession(VideoCodec::hevcAVCC, *extradata)) return error;
  cachedHEVCVPS_ = ownCopy(*frame.hevcVPS);
  cachedHEVCSPS_ = ownCopy(*frame.h264SPS);
  cachedHEVCPPS_ = ownCopy(*frame.h264PPS);
  return std::nullopt;
}

std::optional<DecoderServiceError> DecoderService::rebuildDecompressionSession(VideoCodec codec,
                                                                                const Bytes& extradata) {
  // Invalidating first clears every cached set, so a failed open leaves nothing to match, and the
  // next frame with parameter sets tries again.
  invalidateSession();
  if (auto error = openHardwareDeviceOnce()) return error;
  int status = 0;
  session_ = DecoderSession::open(codec, extradata, hardwareDevice_, status);
  if (!session_) return DecoderServiceError{Kind::decompressionSessionCreationFailed, status};
  ++sessionBuildCount_;
  const std::string description = session_->description();
  // Logged only when the decoder's description changes, not on every rebuild.
  if (description != loggedDecoderName_) {
    loggedDecoderName_ = description;
    logLine(kTag, "Decoding " + std::string(codecName(codec)) + " with " + description);
  }
  return std::nullopt;
}

std::optional<DecoderServiceError> DecoderService::openHardwareDeviceOnce() {
  if (mode_ == HardwareDecodeMode::none) return std::nullopt;
  // The probe runs once per service; a failure is kept in hardwareDeviceStatus_ and never retried.
  if (!hardwareDeviceProbed_) {
    hardwareDeviceProbed_ = true;
    const auto node = firstAnsweringRenderNode();
    // With no answering node the status is ENODEV, so both the log line and any vaapi-mode error
    // carry that code.
    hardwareDeviceStatus_ = node ? av_hwdevice_ctx_create(&hardwareDevice_, AV_HWDEVICE_TYPE_VAAPI, node->c_str(),
                                                          nullptr, 0)
                                 : AVERROR(ENODEV);
    if (hardwareDeviceStatus_ < 0) {
      char text[AV_ERROR_MAX_STRING_SIZE] = {};
      av_strerror(hardwareDeviceStatus_, text, sizeof text);
      logLine(kTag, std::string("VAAPI unavailable (") + text + (node ? ", " + *node : std::string()) + ")" +
                        (mode_ == HardwareDecodeMode::vaapi ? "" : ", decoding in software"));
    }
  }
  // Only vaapi mode turns a missing device into an error; automatic mode goes on with a null
  // device, which means software decoding.
  if (!hardwareDevice_ && mode_ == HardwareDecodeMode::vaapi) {
    return DecoderServiceError{Kind::decompressionSessionCreationFailed, hardwareDeviceStatus_};
  }
  return std::nullopt;
}

// The destructor runs this before releasing the device reference, so the session is always gone
// before the device.
void DecoderService::invalidateSession() {
  session_.reset();
  cachedH264SPS_.reset();
  cachedH264PPS_.reset();
  cachedHEVCVPS_.reset();
  cachedHEVCSPS_.reset();
  cachedHEVCPPS_.reset();
}

}  // namespace halvane
