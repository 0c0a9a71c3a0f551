#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "annex_b.h"
#include "sender_options.h"
#include "video_source.h"

namespace halvane::sender {

struct EncoderSettings {
  VideoCodecChoice codec = VideoCodecChoice::h264;
  int width = 0;
  int height = 0;
  int framesPerSecond = 60;
  std::int64_t bitrateBitsPerSecond = 0;
  int keyFrameInterval = 120;
};

struct EncodedPicture {
  LengthPrefixedPicture picture;  // with the current parameter sets, whether or not this picture carried them
  bool isKeyFrame = false;
  std::int64_t inputNumber = 0;  // which picture handed to encode() this is, counted from 0
};

// libx264 / libx265 through libavcodec, set for the lowest delay: zero-latency tuning, no B-frames,
// one packet out for every picture in. Parameter sets are taken from the stream headers once and
// refreshed whenever a picture carries new ones.
class VideoEncoder {
 public:
  struct OpenError {
    std::string message;
  };

  static std::variant<std::unique_ptr<VideoEncoder>, OpenError> open(const EncoderSettings& settings);
  ~VideoEncoder();

  // The coded pictures that came out for this input: usually this picture alone, but an encoder
  // working on threads may hand a picture out one call late. Empty when the encoder fails.
  std::vector<EncodedPicture> encode(const BgraPicture& picture, bool forceKeyFrame);

 private:
  struct State;
  explicit VideoEncoder(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace halvane::sender
