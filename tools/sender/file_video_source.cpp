/*
 * Decodes the best video stream of a media file with libavformat and libavcodec, then converts
 * each picture to BGRA at a fixed output size with libswscale. open builds a Decoder that holds
 * all libav state, and returns a message at the first step that fails. nextPicture asks the
 * Decoder for the next picture and scales it into the caller's BgraPicture. When the stream runs
 * dry, the Decoder seeks back to the start, at most once per call, and only if it has ever decoded
 * a picture.
 */
#include "file_video_source.h"

#include "av_error.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

namespace halvane::sender {

// The packet and frame are allocated at construction, and open checks them for null. The
// destructor frees every libav object the Decoder holds.
struct FileVideoSource::Decoder {
  AVFormatContext* format = nullptr;
  AVCodecContext* codec = nullptr;
  SwsContext* scaler = nullptr;
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  int streamIndex = -1;
  // Stops endless rewinding of a file that never yields a picture.
  bool sawPicture = false;
  // Set once the null packet has been sent at the demuxer's end; a rewind clears it.
  bool draining = false;

  ~Decoder() {
    sws_freeContext(scaler);
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&codec);
    avformat_close_input(&format);
  }

  // The next decoded picture in `frame`; starts the file over once at its end.
  bool decodeNext() {
    // Local to each call, so one call rewinds at most once.
    bool rewound = false;
    while (true) {
      const int received = avcodec_receive_frame(codec, frame);
      if (received == 0) {
        sawPicture = true;
        return true;
      }
      if (received == AVERROR_EOF) {
        // A second end of stream in the same call, or an end before any picture was decoded, stops
        // decoding.
        if (rewound || !sawPicture) return false;
        rewound = true;
        // Elementary streams cannot seek by time; a byte seek to the start serves them.
        if (av_seek_frame(format, streamIndex, 0, AVSEEK_FLAG_BACKWARD) < 0 &&
            av_seek_frame(format, -1, 0, AVSEEK_FLAG_BYTE) < 0) {
          return false;
        }
        // Flushing clears the decoder's end-of-stream state so that it accepts packets from the
        // start again.
        avcodec_flush_buffers(codec);
        draining = false;
        continue;
      }
      // Any result other than "needs more input" ends decoding.
      if (received != AVERROR(EAGAIN)) return false;
      // Needing input while draining means no more pictures will come.
      if (draining) return false;
      const int read = av_read_frame(format, packet);
      if (read < 0) {
        // On a read failure or end of file, the null packet makes the decoder emit the pictures it
        // still holds; the loop then receives them.
        draining = true;
        avcodec_send_packet(codec, nullptr);
        continue;
      }
      // Packets of other streams are only unreferenced.
      if (packet->stream_index == streamIndex) {
        const int sent = avcodec_send_packet(codec, packet);
        // A rejected packet is dropped and reading goes on.
        if (sent < 0 && sent != AVERROR(EAGAIN)) {
          av_packet_unref(packet);
          continue;
        }
      }
      av_packet_unref(packet);
    }
  }
};

std::variant<std::unique_ptr<FileVideoSource>, FileVideoSource::OpenError> FileVideoSource::open(
    const std::string& path, std::optional<int> width, std::optional<int> height) {
  auto decoder = std::make_unique<Decoder>();
  if (!decoder->packet || !decoder->frame) return OpenError{"out of memory"};
  if (const int error = avformat_open_input(&decoder->format, path.c_str(), nullptr, nullptr); error < 0) {
    return OpenError{"cannot open " + path + ": " + avErrorText(error)};
  }
  if (const int error = avformat_find_stream_info(decoder->format, nullptr); error < 0) {
    return OpenError{"cannot read " + path + ": " + avErrorText(error)};
  }
  const AVCodec* codec = nullptr;
  decoder->streamIndex = av_find_best_stream(decoder->format, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
  if (decoder->streamIndex < 0 || !codec) return OpenError{path + " has no video stream that can be decoded"};
  decoder->codec = avcodec_alloc_context3(codec);
  if (!decoder->codec) return OpenError{"out of memory"};
  avcodec_parameters_to_context(decoder->codec, decoder->format->streams[decoder->streamIndex]->codecpar);
  if (const int error = avcodec_open2(decoder->codec, codec, nullptr); error < 0) {
    return OpenError{"cannot decode " + path + ": " + avErrorText(error)};
  }
  // The default size clears the low bit, so 1919×1081 becomes 1918×1080.
  const int outputWidth = width.value_or(decoder->codec->width & ~1);
  const int outputHeight = height.value_or(decoder->codec->height & ~1);
  // Given and derived sizes alike must lie from 16 to 8192.
  if (outputWidth < 16 || outputHeight < 16 || outputWidth > 8192 || outputHeight > 8192) {
    return OpenError{path + " has an unusable picture size; give --size"};
  }
  // The constructor is private, so this uses new rather than make_unique.
  return std::unique_ptr<FileVideoSource>(new FileVideoSource(std::move(decoder), outputWidth, outputHeight));
}

FileVideoSource::FileVideoSource(std::unique_ptr<Decoder> decoder, int width, int height)
    : decoder_(std::move(decoder)), width_(width), height_(height) {}

FileVideoSource::~FileVideoSource() = default;

// The frame index is ignored; pictures come in file order.
bool FileVideoSource::nextPicture(std::uint64_t, BgraPicture& picture) {
  if (!decoder_->decodeNext()) return false;
  AVFrame* frame = decoder_->frame;
  // The scaler is reused while the input size and format stay the same, and rebuilt when either
  // changes mid-stream.
  decoder_->scaler = sws_getCachedContext(decoder_->scaler, frame->width, frame->height,
                                          static_cast<AVPixelFormat>(frame->format), width_, height_, AV_PIX_FMT_BGRA,
                                          SWS_BILINEAR, nullptr, nullptr, nullptr);
  if (!decoder_->scaler) {
    av_frame_unref(frame);
    return false;
  }
  picture.width = width_;
  picture.height = height_;
  // Packed BGRA at 4 bytes per pixel; the stride comes from bytesPerRow.
  picture.pixels.resize(static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_) * 4);
  std::uint8_t* planes[1] = {picture.pixels.data()};
  const int strides[1] = {picture.bytesPerRow()};
  sws_scale(decoder_->scaler, frame->data, frame->linesize, 0, frame->height, planes, strides);
  // Releases the decoded picture so the next receive can reuse the frame.
  av_frame_unref(frame);
  return true;
}

}  // namespace halvane::sender
