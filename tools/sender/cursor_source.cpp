/*
 * Builds a synthetic pointer. The constructor draws a white arrow with a black outline into an
 * RGBA buffer, encodes it to PNG with libavcodec and keeps it, with an FNV-1a hash of the PNG as
 * its signature. sample places the pointer on a path that depends only on the time since a start
 * timestamp, and attaches the stored appearance when asked. If PNG encoding fails, the appearance
 * stays empty and samples carry none.
 */
#include "cursor_source.h"

#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace halvane::sender {

namespace {

// Pixels outside the arrow stay all zero, which is fully transparent.
std::vector<std::uint8_t> arrowImage(int size) {
  std::vector<std::uint8_t> rgba(static_cast<std::size_t>(size) * static_cast<std::size_t>(size) * 4, 0);
  // A left-leaning triangle with its tip at the top-left corner, outlined in black.
  const auto inside = [size](int x, int y) { return y < size * 3 / 4 && x <= y / 2 + y / 4 && x >= 0; };
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      if (!inside(x, y)) continue;
      // A pixel belongs to the outline when any of its four neighbours lies outside the shape. At
      // x = 0 the neighbour at x - 1 fails x >= 0, so the left column is all outline.
      const bool edge = !inside(x - 1, y) || !inside(x + 1, y) || !inside(x, y - 1) || !inside(x, y + 1);
      std::uint8_t* pixel = &rgba[(static_cast<std::size_t>(y) * static_cast<std::size_t>(size) + static_cast<std::size_t>(x)) * 4];
      const std::uint8_t shade = edge ? 0 : 255;
      pixel[0] = shade;
      pixel[1] = shade;
      pixel[2] = shade;
      pixel[3] = 255;
    }
  }
  return rgba;
}

// A 64-bit FNV-1a hash over every byte, so equal PNGs give equal signatures.
std::uint64_t fnv1a(const Bytes& bytes) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (std::size_t index = 0; index < bytes.size(); ++index) {
    hash ^= bytes[index];
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

}  // namespace

// Opens a PNG encoder for one RGBA frame and copies each packed input row into the frame's row,
// whose stride is linesize. It then sends that one frame and takes one packet. Any failed step
// leaves the result empty, and every path frees the context, the frame and the packet.
std::optional<Bytes> encodePng(const std::uint8_t* rgba, int width, int height) {
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_PNG);
  if (!codec) return std::nullopt;
  AVCodecContext* context = avcodec_alloc_context3(codec);
  AVFrame* frame = av_frame_alloc();
  AVPacket* packet = av_packet_alloc();
  std::optional<Bytes> png;
  if (context && frame && packet) {
    context->width = width;
    context->height = height;
    context->pix_fmt = AV_PIX_FMT_RGBA;
    context->time_base = AVRational{1, 1};
    frame->format = AV_PIX_FMT_RGBA;
    frame->width = width;
    frame->height = height;
    if (avcodec_open2(context, codec, nullptr) == 0 && av_frame_get_buffer(frame, 0) == 0) {
      for (int y = 0; y < height; ++y) {
        std::memcpy(frame->data[0] + static_cast<std::ptrdiff_t>(y) * frame->linesize[0],
                    rgba + static_cast<std::size_t>(y) * static_cast<std::size_t>(width) * 4,
                    static_cast<std::size_t>(width) * 4);
      }
      if (avcodec_send_frame(context, frame) == 0 && avcodec_receive_packet(context, packet) == 0) {
        png = Bytes::copyOf(packet->data, static_cast<std::size_t>(packet->size));
      }
    }
  }
  av_packet_free(&packet);
  av_frame_free(&frame);
  avcodec_free_context(&context);
  return png;
}

CursorSource::CursorSource() {
  const auto image = arrowImage(kImageSize);
  // The PNG is encoded once here; each sample only copies the stored appearance.
  if (auto png = encodePng(image.data(), kImageSize, kImageSize)) {
    CursorAppearancePayload appearance;
    appearance.signature = fnv1a(*png);
    appearance.pngData = std::move(*png);
    appearance.widthPoints = kImageSize;
    appearance.heightPoints = kImageSize;
    appearance.hotSpotX = 0;
    appearance.hotSpotY = 0;
    appearance_ = std::move(appearance);
  }
}

// x repeats every 4 s and y every 3 s, and both stay within 0.15 to 0.85. At 1 s, x = 0.5 +
// 0.35·cos(π/2) = 0.5 and y = 0.5 + 0.35·sin(2π/3) ≈ 0.803.
CursorStatePayload CursorSource::sample(std::uint64_t startNanoseconds, std::uint64_t timestampNanoseconds,
                                        bool withAppearance) const {
  const double seconds = static_cast<double>(timestampNanoseconds - startNanoseconds) / 1e9;
  CursorStatePayload state;
  state.timestampNanoseconds = timestampNanoseconds;
  state.normalizedX = 0.5 + 0.35 * std::cos(2 * std::numbers::pi * seconds / 4.0);
  state.normalizedY = 0.5 + 0.35 * std::sin(2 * std::numbers::pi * seconds / 3.0);
  state.isVisible = true;
  state.ownershipIntent = CursorOwnershipIntent::remote;
  // Without the flag, the state carries no appearance.
  if (withAppearance) state.appearance = appearance_;
  return state;
}

}  // namespace halvane::sender
