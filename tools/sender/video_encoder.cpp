/*
 * Wraps a libavcodec x264 or x265 encoder. open() builds a State holding the codec context, a BGRA
 * to YUV 4:2:0 converter, a reusable frame and packet, and the latest parameter sets. encode()
 * converts a picture and sends it, then drains every ready packet and turns it from Annex B into a
 * length-prefixed picture with convertAnnexB. Because State owns every handle, any early return
 * from open() releases whatever was already set up.
 */
#include "video_encoder.h"

#include "av_error.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

namespace halvane::sender {

struct VideoEncoder::State {
  AVCodecContext* context = nullptr;
  SwsContext* converter = nullptr;
  // Allocated when State is built; open() checks this and the packet for null before going on.
  AVFrame* frame = av_frame_alloc();
  AVPacket* packet = av_packet_alloc();
  NalFamily family = NalFamily::h264;
  ParameterSets parameterSets;
  std::int64_t pts = 0;

  // Also runs for a partly built State when open() gives up early, so some members may still be
  // null.
  ~State() {
    sws_freeContext(converter);
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&context);
  }

  // Only the sets present in `found` replace stored ones: a picture bringing just a new PPS keeps
  // the earlier VPS and SPS.
  void adoptParameterSets(const ParameterSets& found) {
    if (found.vps) parameterSets.vps = found.vps;
    if (found.sps) parameterSets.sps = found.sps;
    if (found.pps) parameterSets.pps = found.pps;
  }
};

std::variant<std::unique_ptr<VideoEncoder>, VideoEncoder::OpenError> VideoEncoder::open(const EncoderSettings& settings) {
  auto state = std::make_unique<State>();
  if (!state->frame || !state->packet) return OpenError{"out of memory"};
  const bool hevc = settings.codec == VideoCodecChoice::hevc;
  const char* name = hevc ? "libx265" : "libx264";
  state->family = hevc ? NalFamily::hevc : NalFamily::h264;
  const AVCodec* codec = avcodec_find_encoder_by_name(name);
  if (!codec) return OpenError{std::string("this libavcodec has no ") + name + " encoder"};
  AVCodecContext* context = avcodec_alloc_context3(codec);
  if (!context) return OpenError{"out of memory"};
  state->context = context;
  context->width = settings.width;
  context->height = settings.height;
  context->pix_fmt = AV_PIX_FMT_YUV420P;
  // A time base of one over the frame rate makes pts a plain picture count, so 0, 1, 2 at 60 fps
  // lie 1/60 s apart.
  context->time_base = AVRational{1, settings.framesPerSecond};
  context->framerate = AVRational{settings.framesPerSecond, 1};
  context->bit_rate = settings.bitrateBitsPerSecond;
  // Key frames are spaced this many pictures apart, for example 120 at 60 fps gives one every two
  // seconds.
  context->gop_size = settings.keyFrameInterval;
  // Without B-frames, pictures come out in the order they went in.
  context->max_b_frames = 0;
  context->thread_count = 2;
  // Parameter sets come out once as extradata instead of in front of some pictures only.
  context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  av_opt_set(context->priv_data, "preset", "ultrafast", 0);
  av_opt_set(context->priv_data, "tune", "zerolatency", 0);
  // A requested key frame must let a freshly reset decoder start, so it has to be an IDR picture;
  // one frame thread keeps x265 from holding pictures back.
  av_opt_set(context->priv_data, "forced-idr", "1", 0);
  if (hevc) {
    av_opt_set(context->priv_data, "x265-params", "log-level=error:bframes=0:frame-threads=1:open-gop=0", 0);
  } else {
    av_opt_set(context->priv_data, "x264-params", "bframes=0", 0);
  }
  if (const int error = avcodec_open2(context, codec, nullptr); error < 0) {
    return OpenError{std::string("cannot open ") + name + ": " + avErrorText(error)};
  }
  // Extradata holds the global headers asked for above; when it is absent the sets are picked up
  // from pictures later.
  if (context->extradata && context->extradata_size > 0) {
    state->adoptParameterSets(
        convertAnnexB({context->extradata, static_cast<std::size_t>(context->extradata_size)}, state->family)
            .parameterSets);
  }

  state->frame->format = AV_PIX_FMT_YUV420P;
  state->frame->width = settings.width;
  state->frame->height = settings.height;
  if (const int error = av_frame_get_buffer(state->frame, 0); error < 0) {
    return OpenError{"cannot allocate a picture: " + avErrorText(error)};
  }
  // Source and target sizes match, so this only converts colour and never scales.
  state->converter = sws_getContext(settings.width, settings.height, AV_PIX_FMT_BGRA, settings.width, settings.height,
                                    AV_PIX_FMT_YUV420P, SWS_FAST_BILINEAR, nullptr, nullptr, nullptr);
  if (!state->converter) return OpenError{"cannot convert BGRA to YUV 4:2:0 at this size"};
  // The constructor is private, which is why plain new is used instead of make_unique.
  return std::unique_ptr<VideoEncoder>(new VideoEncoder(std::move(state)));
}

VideoEncoder::VideoEncoder(std::unique_ptr<State> state) : state_(std::move(state)) {}

VideoEncoder::~VideoEncoder() = default;

std::vector<EncodedPicture> VideoEncoder::encode(const BgraPicture& picture, bool forceKeyFrame) {
  State& state = *state_;
  // A picture of the wrong size yields an empty result, the same as an encoder failure.
  if (picture.width != state.context->width || picture.height != state.context->height) return {};
  // The encoder may still hold the previous buffer, so this gets a buffer the converter may
  // overwrite.
  if (av_frame_make_writable(state.frame) < 0) return {};
  const std::uint8_t* source[1] = {picture.pixels.data()};
  const int sourceStride[1] = {picture.bytesPerRow()};
  sws_scale(state.converter, source, sourceStride, 0, picture.height, state.frame->data, state.frame->linesize);
  // The pts doubles as the input number; libavcodec returns it in the packet and it becomes
  // inputNumber.
  state.frame->pts = state.pts++;
  state.frame->pict_type = forceKeyFrame ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
  if (avcodec_send_frame(state.context, state.frame) < 0) return {};

  std::vector<EncodedPicture> encoded;
  // Stops at the first nonzero result, which includes the encoder wanting more input before it has
  // another packet.
  while (avcodec_receive_packet(state.context, state.packet) == 0) {
    LengthPrefixedPicture converted =
        convertAnnexB({state.packet->data, static_cast<std::size_t>(state.packet->size)}, state.family);
    state.adoptParameterSets(converted.parameterSets);
    // A picture counts as key if libavcodec flags it or its NAL units hold a random access point.
    const bool key = (state.packet->flags & AV_PKT_FLAG_KEY) != 0 || converted.containsRandomAccessPoint;
    const std::int64_t inputNumber = state.packet->pts;
    // Resets the packet so the next receive can fill it.
    av_packet_unref(state.packet);
    // Every picture leaves with the full accumulated sets, not just those it carried itself.
    converted.parameterSets = state.parameterSets;
    encoded.push_back(EncodedPicture{std::move(converted), key, inputNumber});
  }
  return encoded;
}

}  // namespace halvane::sender
