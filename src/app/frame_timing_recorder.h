#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "session/frame_pipeline_update.h"
#include "session/video_frame_decoder.h"

namespace halvane {

// Sits in front of the decoder to measure where each frame's time goes. Decode times are taken on
// the decode queue; each drawn frame's line is written from the main thread once the session
// reports it.
class FrameTimingRecorder final : public VideoFrameDecoder {
 public:
  // Decode times kept for frames not reported yet; older ones make room.
  static constexpr std::size_t kMaxPendingFrames = 512;

  // Throws std::runtime_error when the file cannot be opened.
  FrameTimingRecorder(std::shared_ptr<VideoFrameDecoder> decoder, const std::string& timingFile);
  ~FrameTimingRecorder() override;
  FrameTimingRecorder(const FrameTimingRecorder&) = delete;
  FrameTimingRecorder& operator=(const FrameTimingRecorder&) = delete;

  DecodedFrame decode(const VideoPacket& packet) override;
  DecodedFrame decodeEncodedFrame(const EncodedFrame& frame) override;

  // Main thread: one CSV line for a drawn frame.
  void frameDrawn(const ReceiverFrameProcessingUpdate& update);

 private:
  struct DecodeSpan {
    std::uint64_t startNanoseconds = 0;
    std::uint64_t endNanoseconds = 0;
  };

  void record(std::uint64_t frameIndex, DecodeSpan span);

  std::shared_ptr<VideoFrameDecoder> decoder_;
  std::FILE* timingFile_ = nullptr;

  std::mutex lock_;
  std::map<std::uint64_t, DecodeSpan> decodeSpans_;
};

}  // namespace halvane
