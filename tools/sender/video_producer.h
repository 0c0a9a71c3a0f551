#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "frame_messages.h"
#include "sender_options.h"
#include "video_encoder.h"
#include "video_source.h"

namespace halvane::sender {

// Takes pictures from the chosen source and codes them as the options ask: one call, one frame.
class VideoProducer {
 public:
  // The error text when the input or the encoder cannot be opened.
  static std::variant<std::unique_ptr<VideoProducer>, std::string> create(const SenderOptions& options);
  VideoProducer(const SenderOptions& options, std::unique_ptr<VideoSource> source, std::unique_ptr<VideoEncoder> encoder);

  int width() const { return source_->width(); }
  int height() const { return source_->height(); }

  // Captures and codes the picture for `frameIndex`. Returns the frames that are ready, each with
  // its own index and capture time: normally just this one, none when the source has run dry or
  // the encoder holds the picture back, and a held-back one along with a later call. The capture
  // time is taken just before the picture is fetched, the encode time once it is coded.
  std::vector<OutgoingVideoFrame> produce(std::uint64_t frameIndex, bool forceKeyFrame);

 private:
  struct PendingCapture {
    std::int64_t inputNumber = 0;
    std::uint64_t frameIndex = 0;
    std::uint64_t timestampNanoseconds = 0;
  };
  static constexpr std::size_t kMaxPendingCaptures = 64;


  std::unique_ptr<VideoSource> source_;
  std::unique_ptr<VideoEncoder> encoder_;
  VideoCodecChoice codec_;
  std::int64_t bitrateKbps_;
  int framesPerSecond_;
  BgraPicture picture_;
  std::int64_t inputCount_ = 0;
  std::deque<PendingCapture> pending_;
};

}  // namespace halvane::sender
