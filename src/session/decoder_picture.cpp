/*
 * Wraps decoded AVFrames as PixelBuffers whose planes point into the frame itself. makePixelBuffer
 * takes ownership of the frame and first copies a hardware surface into an NV12 frame. It then
 * converts any format other than planar 4:2:0 or NV12 to planar 4:2:0 with a cached swscale
 * context and checks the planes. Finally it hands the frame to wrapPlanes, which moves its
 * ownership into a shared_ptr kept by the buffer.
 */
#include "session/decoder_picture.h"

#include <memory>
#include <vector>

extern "C" {
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/hwcontext.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace halvane {
namespace {

using FrameHandle = std::unique_ptr<AVFrame, decltype([](AVFrame* frame) { av_frame_free(&frame); })>;

PixelBufferRef wrapPlanes(FrameHandle frame) {
  const int width = frame->width;
  const int height = frame->height;
  // Chroma planes round up: a 1921×1081 picture gets 961×541 chroma planes.
  const int chromaWidth = (width + 1) / 2;
  const int chromaHeight = (height + 1) / 2;
  PixelBufferFormat format = PixelBufferFormat::i420;
  std::vector<PixelPlane> planes;
  auto plane = [&](int index, int planeWidth, int planeHeight) {
    planes.push_back(PixelPlane{frame->data[index], static_cast<std::size_t>(frame->linesize[index]), planeWidth,
                                planeHeight});
  };
  if (frame->format == AV_PIX_FMT_NV12) {
    format = PixelBufferFormat::nv12;
    plane(0, width, height);
    plane(1, chromaWidth, chromaHeight);
  } else {
    plane(0, width, height);
    plane(1, chromaWidth, chromaHeight);
    plane(2, chromaWidth, chromaHeight);
  }
  // The shared owner keeps the AVFrame alive as long as the PixelBuffer, because the planes only
  // point into it.
  std::shared_ptr<AVFrame> owner(frame.release(), [](AVFrame* held) { av_frame_free(&held); });
  return std::make_shared<const PixelBuffer>(format, width, height, std::move(planes), std::move(owner));
}

bool isPassedThrough(int format) {
  return format == AV_PIX_FMT_YUV420P || format == AV_PIX_FMT_YUVJ420P || format == AV_PIX_FMT_NV12;
}

bool hasPositiveStrides(const AVFrame& frame) {
  const int planeCount = frame.format == AV_PIX_FMT_NV12 ? 2 : 3;
  for (int index = 0; index < planeCount; ++index) {
    if (!frame.data[index] || frame.linesize[index] <= 0) return false;
  }
  return true;
}

}  // namespace

DecoderPictureConverter::~DecoderPictureConverter() { sws_freeContext(scaler_); }

PixelBufferRef DecoderPictureConverter::makePixelBuffer(AVFrame* decoded, int& status) {
  // Owning the frame from the start means every early return below frees it.
  FrameHandle frame(decoded);
  if (frame->width <= 0 || frame->height <= 0) {
    status = AVERROR_INVALIDDATA;
    return nullptr;
  }

  if (frame->hw_frames_ctx) {
    FrameHandle transferred(av_frame_alloc());
    if (!transferred) {
      status = AVERROR(ENOMEM);
      return nullptr;
    }
    // NV12 is requested as the transfer target; av_hwframe_transfer_data allocates the destination
    // buffers itself.
    transferred->format = AV_PIX_FMT_NV12;
    status = av_hwframe_transfer_data(transferred.get(), frame.get(), 0);
    if (status < 0) return nullptr;
    // Copies timing and other properties so the replacement frame still carries the decoded
    // picture's metadata.
    av_frame_copy_props(transferred.get(), frame.get());
    frame = std::move(transferred);
  }

  if (!isPassedThrough(frame->format)) {
    FrameHandle converted(av_frame_alloc());
    if (!converted) {
      status = AVERROR(ENOMEM);
      return nullptr;
    }
    converted->format = AV_PIX_FMT_YUV420P;
    converted->width = frame->width;
    converted->height = frame->height;
    status = av_frame_get_buffer(converted.get(), 0);
    if (status < 0) return nullptr;
    // The cached context is reused while source size and format stay the same and rebuilt when
    // they change.
    scaler_ = sws_getCachedContext(scaler_, frame->width, frame->height, static_cast<AVPixelFormat>(frame->format),
                                   frame->width, frame->height, AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr,
                                   nullptr);
    if (!scaler_) {
      status = AVERROR(ENOSYS);
      return nullptr;
    }
    status = sws_scale(scaler_, frame->data, frame->linesize, 0, frame->height, converted->data, converted->linesize);
    if (status < 0) return nullptr;
    av_frame_copy_props(converted.get(), frame.get());
    frame = std::move(converted);
  }

  // A null plane or a zero or negative stride cannot be wrapped, and is reported as unsupported.
  if (!hasPositiveStrides(*frame)) {
    status = AVERROR_PATCHWELCOME;
    return nullptr;
  }
  status = 0;
  return wrapPlanes(std::move(frame));
}

}  // namespace halvane
