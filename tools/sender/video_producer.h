#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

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

  // Capture time is taken just before the picture is fetched, the encode time once it is coded.
  // Nothing when the source has run dry or the encoder produced nothing.
  std::optional<OutgoingVideoFrame> produce(std::uint64_t frameIndex, bool forceKeyFrame);

 private:
  std::unique_ptr<VideoSource> source_;
  std::unique_ptr<VideoEncoder> encoder_;
  VideoCodecChoice codec_;
  std::int64_t bitrateKbps_;
  int framesPerSecond_;
  BgraPicture picture_;
};

}  // namespace halvane::sender
