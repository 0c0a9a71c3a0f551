#include "session/decoder_session.h"

#include <climits>
#include <algorithm>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/hwcontext.h>
#include <libavutil/pixdesc.h>
}

namespace halvane {
namespace {

constexpr std::int64_t kMaxPixels = 7680 * 4320;

DecoderServiceError failure(DecoderServiceError::Kind kind, int status) {
  return DecoderServiceError{kind, static_cast<std::int32_t>(status)};
}

AVPixelFormat chooseHardwareFormat(AVCodecContext*, const AVPixelFormat* offered) {
  for (const AVPixelFormat* format = offered; *format != AV_PIX_FMT_NONE; ++format) {
    if (*format == AV_PIX_FMT_VAAPI) return *format;
  }
  // No VAAPI profile for this stream: the first format that needs no hardware.
  for (const AVPixelFormat* format = offered; *format != AV_PIX_FMT_NONE; ++format) {
    if (!(av_pix_fmt_desc_get(*format)->flags & AV_PIX_FMT_FLAG_HWACCEL)) return *format;
  }
  return AV_PIX_FMT_NONE;
}

void releasePayload(void* opaque, std::uint8_t*) { delete static_cast<Bytes*>(opaque); }

}  // namespace

DecoderSession::DecoderSession(AVCodecContext* context) : context_(context) {}

DecoderSession::~DecoderSession() { avcodec_free_context(&context_); }

std::unique_ptr<DecoderSession> DecoderSession::open(VideoCodec codec, const Bytes& extradata,
                                                     AVBufferRef* hardwareDevice, int& status) {
  const AVCodec* decoder = avcodec_find_decoder(codec == VideoCodec::hevcAVCC ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264);
  if (!decoder) {
    status = AVERROR_DECODER_NOT_FOUND;
    return nullptr;
  }
  AVCodecContext* context = avcodec_alloc_context3(decoder);
  if (!context) {
    status = AVERROR(ENOMEM);
    return nullptr;
  }
  std::unique_ptr<DecoderSession> session(new DecoderSession(context));

  context->extradata = static_cast<std::uint8_t*>(av_mallocz(extradata.size() + AV_INPUT_BUFFER_PADDING_SIZE));
  if (!context->extradata) {
    status = AVERROR(ENOMEM);
    return nullptr;
  }
  std::memcpy(context->extradata, extradata.data(), extradata.size());
  context->extradata_size = static_cast<int>(extradata.size());

  // Frame threading holds pictures back by one frame per thread; slices decode in parallel
  // without delay.
  context->flags |= AV_CODEC_FLAG_LOW_DELAY;
  context->thread_type = FF_THREAD_SLICE;
  context->thread_count = 0;
  // Damaged slices become errors, which ask the sender for a key frame, instead of concealed
  // pictures that stay wrong until the next one.
  context->err_recognition |= AV_EF_EXPLODE;
  // The picture size comes from the sender's SPS; without a bound a few bytes could make the
  // decoder allocate gigabytes of reference pictures.
  context->max_pixels = kMaxPixels;
  if (hardwareDevice) {
    context->hw_device_ctx = av_buffer_ref(hardwareDevice);
    if (!context->hw_device_ctx) {
      status = AVERROR(ENOMEM);
      return nullptr;
    }
    context->get_format = chooseHardwareFormat;
  }

  status = avcodec_open2(context, decoder, nullptr);
  if (status < 0) return nullptr;
  return session;
}

std::optional<DecoderServiceError> DecoderSession::decode(const EncodedFrame& frame, PixelBufferRef& picture) {
  using Kind = DecoderServiceError::Kind;
  picture.reset();

  // The frame index is the presentation time on a time base of one frame.
  if (frame.metadata.frameIndex > static_cast<std::uint64_t>(INT64_MAX) || frame.targetFramesPerSecond > INT_MAX) {
    return failure(Kind::sampleBufferCreationFailed, AVERROR(ERANGE));
  }
  const int timeScale = static_cast<int>(std::max<std::int64_t>(1, frame.targetFramesPerSecond));

  if (frame.payload.empty() || frame.payload.size() > static_cast<std::size_t>(INT_MAX)) {
    return failure(Kind::blockBufferCreationFailed, AVERROR(EINVAL));
  }
  // The packet points into the received bytes; the buffer's release drops this reference to them.
  // Every block carries zeroed padding past its end, which libavcodec may read.
  auto* payload = new Bytes(frame.payload);
  AVBufferRef* buffer = av_buffer_create(const_cast<std::uint8_t*>(payload->data()), payload->size(), releasePayload,
                                         payload, AV_BUFFER_FLAG_READONLY);
  if (!buffer) {
    delete payload;
    return failure(Kind::blockBufferCreationFailed, AVERROR(ENOMEM));
  }
  AVPacket* packet = av_packet_alloc();
  if (!packet) {
    av_buffer_unref(&buffer);
    return failure(Kind::blockBufferCreationFailed, AVERROR(ENOMEM));
  }
  packet->buf = buffer;
  packet->data = buffer->data;
  packet->size = static_cast<int>(buffer->size);
  packet->pts = static_cast<std::int64_t>(frame.metadata.frameIndex);
  packet->duration = 1;
  packet->time_base = AVRational{1, timeScale};
  if (frame.isKeyFrame) packet->flags |= AV_PKT_FLAG_KEY;

  int status = avcodec_send_packet(context_, packet);
  av_packet_free(&packet);
  if (status < 0) return failure(Kind::decodeFailed, status);

  AVFrame* newest = nullptr;
  while (true) {
    AVFrame* received = av_frame_alloc();
    if (!received) {
      av_frame_free(&newest);
      return failure(Kind::decodeFailed, AVERROR(ENOMEM));
    }
    status = avcodec_receive_frame(context_, received);
    if (status < 0) {
      av_frame_free(&received);
      break;
    }
    av_frame_free(&newest);
    newest = received;
  }
  if (status != AVERROR(EAGAIN) && status != AVERROR_EOF) {
    av_frame_free(&newest);
    return failure(Kind::decodeFailed, status);
  }
  if (!newest) return std::nullopt;

  picture = converter_.makePixelBuffer(newest, status);
  if (!picture) return failure(Kind::decodeFailed, status);
  return std::nullopt;
}

std::string DecoderSession::description() const {
  return std::string(context_->codec->name) + (context_->hw_device_ctx ? " (VAAPI)" : " (software)");
}

}  // namespace halvane
