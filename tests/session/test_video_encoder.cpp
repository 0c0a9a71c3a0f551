/*
 * Produces real H.264 or HEVC test streams with libavcodec, so that session tests can hand a
 * decoder genuine frames. encodeTestVideo sets up x264 or x265 for low latency, with no B-frames
 * and a fixed key frame interval, and takes the parameter sets from the encoder's global header.
 * It then draws a moving block pattern frame by frame and encodes it. Each packet becomes
 * four-byte length-prefixed units with the parameter sets removed, and the stored sets are
 * attached only to key frames. encodedFrameFor and binaryHeaderFor turn one resulting frame into
 * the JSON and binary wire forms a sender would use.
 */
#include "session/test_video_encoder.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

namespace halvane::testing {
namespace {

// The libav free functions take a pointer to the pointer, so these deleters let unique_ptr call
// them.
struct CodecContextDeleter {
  void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct FrameDeleter {
  void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct PacketDeleter {
  void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};

// Any codec other than hevcAVCC uses libx264.
const char* encoderName(VideoCodec codec) { return codec == VideoCodec::hevcAVCC ? "libx265" : "libx264"; }

// NAL units of an Annex B byte stream, without their start codes.
std::vector<std::vector<std::uint8_t>> splitAnnexB(const std::uint8_t* data, std::size_t size) {
  std::vector<std::pair<std::size_t, std::size_t>> starts;  // (start code position, payload position)
  for (std::size_t position = 0; position + 3 <= size; ++position) {
    if (data[position] == 0 && data[position + 1] == 0 && data[position + 2] == 1) {
      // A zero just before 00 00 01 makes a four-byte start code, so the previous unit ends at
      // that zero. For 00 00 00 01 65, the match at position 1 gives a code start of 0 and a
      // payload start of 4.
      const std::size_t codeStart = position > 0 && data[position - 1] == 0 ? position - 1 : position;
      starts.emplace_back(codeStart, position + 3);
      // With the loop's own increment, this moves past the three matched bytes.
      position += 2;
    }
  }
  std::vector<std::vector<std::uint8_t>> units;
  for (std::size_t index = 0; index < starts.size(); ++index) {
    const std::size_t begin = starts[index].second;
    const std::size_t end = index + 1 < starts.size() ? starts[index + 1].first : size;
    // Empty units between adjacent start codes are skipped, and bytes before the first start code
    // are ignored.
    if (end > begin) units.emplace_back(data + begin, data + end);
  }
  return units;
}

int nalType(VideoCodec codec, const std::vector<std::uint8_t>& unit) {
  // HEVC keeps the type in bits 1 to 6 of the first byte, so 0x40 gives 32. H.264 keeps it in the
  // low five bits, so 0x67 gives 7. splitAnnexB never yields an empty unit, so unit[0] exists.
  return codec == VideoCodec::hevcAVCC ? (unit[0] >> 1) & 0x3F : unit[0] & 0x1F;
}

Bytes lengthPrefixed(const std::vector<std::vector<std::uint8_t>>& units) {
  std::vector<std::uint8_t> out;
  for (const auto& unit : units) {
    const auto size = static_cast<std::uint32_t>(unit.size());
    // A four-byte big-endian length goes before each unit: a 5-byte unit gets 00 00 00 05.
    out.insert(out.end(), {static_cast<std::uint8_t>(size >> 24), static_cast<std::uint8_t>(size >> 16),
                           static_cast<std::uint8_t>(size >> 8), static_cast<std::uint8_t>(size)});
    out.insert(out.end(), unit.begin(), unit.end());
  }
  return Bytes::copyOf(out.data(), out.size());
}

void check(int status, const char* what) {
  // Only negative statuses throw, and the message includes the code.
  if (status < 0) throw std::runtime_error(std::string(what) + " failed: " + std::to_string(status));
}

}  // namespace

// The answer depends on whether the linked libavcodec has the named encoder.
bool testEncoderAvailable(VideoCodec codec) { return avcodec_find_encoder_by_name(encoderName(codec)) != nullptr; }

std::uint8_t testPatternLuma(int frameIndex, int x, int y) {
  const int blockX = (x + 2 * frameIndex) / 16;
  const int blockY = y / 16;
  // The pattern is made of 16-pixel blocks that shift by 2 pixels per frame, with values in
  // 40..199. At frame 0 the block at x 0 gives 40 and the one at x 16 gives 77.
  return static_cast<std::uint8_t>(40 + (blockX * 37 + blockY * 61) % 160);
}

TestVideoStream encodeTestVideo(const TestVideoSettings& settings) {
  // The encoders' statistics would bury the test output.
  av_log_set_level(AV_LOG_ERROR);
  const AVCodec* encoder = avcodec_find_encoder_by_name(encoderName(settings.codec));
  if (!encoder) throw std::runtime_error("encoder not available");
  // Owned from here on, so the context is freed on every path, including the throws below.
  std::unique_ptr<AVCodecContext, CodecContextDeleter> context(avcodec_alloc_context3(encoder));
  context->width = settings.width;
  context->height = settings.height;
  context->pix_fmt = AV_PIX_FMT_YUV420P;
  context->time_base = AVRational{1, settings.framesPerSecond};
  context->framerate = AVRational{settings.framesPerSecond, 1};
  context->gop_size = settings.keyFrameInterval;
  context->max_b_frames = 0;
  // Two encoder threads are used only for pictures larger than 320 by 240.
  context->thread_count = settings.width * settings.height > 320 * 240 ? 2 : 1;
  // Asks the encoder for a global header, which is where the parameter sets are read from below.
  context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  if (settings.bitRate > 0) {
    context->bit_rate = settings.bitRate;
    context->rc_max_rate = settings.bitRate;
    // A buffer of one frame's share of the bit rate: 6,000,000 at 60 frames per second gives
    // 100,000.
    context->rc_buffer_size = static_cast<int>(settings.bitRate / settings.framesPerSecond);
  }
  av_opt_set(context->priv_data, "preset", "ultrafast", 0);
  av_opt_set(context->priv_data, "tune", "zerolatency", 0);
  const std::string keyInterval = std::to_string(settings.keyFrameInterval);
  if (settings.codec == VideoCodec::hevcAVCC) {
    // The same keyint and min-keyint with scenecut off keep key frames at exactly every interval.
    // A bit rate of zero uses crf 14 instead of the rate limits.
    std::string params = "log-level=error:bframes=0:keyint=" + keyInterval + ":min-keyint=" + keyInterval +
                         ":scenecut=0:open-gop=0:repeat-headers=0";
    if (settings.bitRate == 0) params += ":crf=14";
    av_opt_set(context->priv_data, "x265-params", params.c_str(), 0);
  } else {
    std::string params = "keyint=" + keyInterval + ":min-keyint=" + keyInterval + ":scenecut=0:bframes=0";
    if (settings.bitRate == 0) av_opt_set(context->priv_data, "crf", "14", 0);
    av_opt_set(context->priv_data, "x264-params", params.c_str(), 0);
  }
  check(avcodec_open2(context.get(), encoder, nullptr), "avcodec_open2");

  TestVideoStream stream;
  stream.codec = settings.codec;
  stream.width = settings.width;
  stream.height = settings.height;
  std::optional<Bytes> vps;
  std::optional<Bytes> sps;
  std::optional<Bytes> pps;
  // When a type appears more than once, the last unit of that type is kept.
  for (const auto& unit : splitAnnexB(context->extradata, static_cast<std::size_t>(context->extradata_size))) {
    const int type = nalType(settings.codec, unit);
    const Bytes bytes = Bytes::copyOf(unit.data(), unit.size());
    if (settings.codec == VideoCodec::hevcAVCC) {
      if (type == 32) vps = bytes;
      if (type == 33) sps = bytes;
      if (type == 34) pps = bytes;
    } else {
      if (type == 7) sps = bytes;
      if (type == 8) pps = bytes;
    }
  }
  // HEVC needs VPS, SPS and PPS, and H.264 needs SPS and PPS. A stream without them cannot be
  // decoded from its key frames.
  if (!sps || !pps || (settings.codec == VideoCodec::hevcAVCC && !vps)) {
    throw std::runtime_error("encoder gave no parameter sets");
  }

  std::unique_ptr<AVFrame, FrameDeleter> picture(av_frame_alloc());
  picture->format = AV_PIX_FMT_YUV420P;
  picture->width = settings.width;
  picture->height = settings.height;
  // An alignment of 0 lets libav choose it.
  check(av_frame_get_buffer(picture.get(), 0), "av_frame_get_buffer");
  std::unique_ptr<AVPacket, PacketDeleter> packet(av_packet_alloc());

  auto collect = [&] {
    while (true) {
      // EAGAIN means the encoder needs more input, and EOF comes after the flush. Either ends this
      // pass, and any other negative status throws.
      const int status = avcodec_receive_packet(context.get(), packet.get());
      if (status == AVERROR(EAGAIN) || status == AVERROR_EOF) return;
      check(status, "avcodec_receive_packet");
      TestVideoFrame frame;
      // pts is set to the picture index below, so frameIndex names the picture that was drawn.
      frame.frameIndex = static_cast<std::uint64_t>(packet->pts);
      frame.isKeyFrame = (packet->flags & AV_PKT_FLAG_KEY) != 0;
      std::vector<std::vector<std::uint8_t>> units;
      for (auto& unit : splitAnnexB(packet->data, static_cast<std::size_t>(packet->size))) {
        const int type = nalType(settings.codec, unit);
        const bool parameterSet = settings.codec == VideoCodec::hevcAVCC ? (type >= 32 && type <= 34)
                                                                         : (type == 7 || type == 8);
        // Parameter sets are removed from the payload and travel in their own fields, on key
        // frames only.
        if (!parameterSet) units.push_back(std::move(unit));
      }
      frame.payload = lengthPrefixed(units);
      if (frame.isKeyFrame) {
        frame.vps = vps;
        frame.sps = sps;
        frame.pps = pps;
      }
      stream.frames.push_back(std::move(frame));
      // Unreferenced before the next receive, so the same packet can be reused.
      av_packet_unref(packet.get());
    }
  };

  for (int index = 0; index < settings.frameCount; ++index) {
    // The encoder may still hold the previous picture's buffer, so this makes the buffer writable
    // before it is drawn over.
    check(av_frame_make_writable(picture.get()), "av_frame_make_writable");
    for (int y = 0; y < settings.height; ++y) {
      for (int x = 0; x < settings.width; ++x) {
        int luma = testPatternLuma(index, x, y);
        if (settings.textureAmplitude > 0) {
          const auto seed = static_cast<std::uint32_t>((x + 2 * index) * 73856093) ^ static_cast<std::uint32_t>(y * 19349663);
          // Adds an offset in -a..a from a hash of the shifted position: with an amplitude of 3
          // the modulo gives 0..6, minus 3.
          luma += static_cast<int>((seed * 2654435761u) >> 24) % (2 * settings.textureAmplitude + 1) -
                  settings.textureAmplitude;
        }
        // Rows are linesize apart, which can exceed the width. The clamp keeps noisy values within
        // a byte.
        picture->data[0][y * picture->linesize[0] + x] = static_cast<std::uint8_t>(std::clamp(luma, 0, 255));
      }
    }
    for (int plane = 1; plane < 3; ++plane) {
      for (int y = 0; y < (settings.height + 1) / 2; ++y) {
        // Chroma planes are half size, rounded up, and filled with 128, so the picture has no
        // color.
        std::memset(picture->data[plane] + y * picture->linesize[plane], 128, static_cast<std::size_t>((settings.width + 1) / 2));
      }
    }
    picture->pts = index;
    picture->pict_type = index % settings.keyFrameInterval == 0 ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    check(avcodec_send_frame(context.get(), picture.get()), "avcodec_send_frame");
    collect();
  }
  // A null frame starts the flush, and collect then takes the packets the encoder still held.
  check(avcodec_send_frame(context.get(), nullptr), "flush");
  collect();
  return stream;
}

EncodedFrame encodedFrameFor(const TestVideoStream& stream, const TestVideoFrame& frame) {
  EncodedFrame encoded;
  // The timestamp is the frame index times 16,666,667 ns: frame 3 is at 50,000,001 ns.
  encoded.metadata = FrameMetadata{frame.frameIndex, frame.frameIndex * 16'666'667, std::nullopt, stream.width,
                                   stream.height, frame.isKeyFrame};
  encoded.codec = stream.codec;
  encoded.payload = frame.payload;
  encoded.isKeyFrame = frame.isKeyFrame;
  encoded.sourcePixelFormat = PixelFormat::yuv420;
  // Fixed values, not taken from the settings.
  encoded.targetBitrateKbps = 20000;
  encoded.targetFramesPerSecond = 60;
  encoded.h264SPS = frame.sps;
  encoded.h264PPS = frame.pps;
  encoded.hevcVPS = frame.vps;
  return encoded;
}

BinaryFrameHeader binaryHeaderFor(const TestVideoStream& stream, const TestVideoFrame& frame) {
  BinaryFrameHeader header;
  header.frameIndex = frame.frameIndex;
  header.timestampNanoseconds = frame.frameIndex * 16'666'667;
  header.width = stream.width;
  header.height = stream.height;
  header.isKeyFrame = frame.isKeyFrame;
  header.codec = stream.codec;
  header.pixelFormat = PixelFormat::yuv420;
  header.payloadLength = static_cast<std::int64_t>(frame.payload.size());
  // A missing set gives a length of 0. vpsLength is set only when a VPS exists and otherwise keeps
  // the header's default.
  header.spsLength = frame.sps ? static_cast<std::int64_t>(frame.sps->size()) : 0;
  header.ppsLength = frame.pps ? static_cast<std::int64_t>(frame.pps->size()) : 0;
  if (frame.vps) header.vpsLength = static_cast<std::int64_t>(frame.vps->size());
  return header;
}

}  // namespace halvane::testing
