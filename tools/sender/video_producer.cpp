/*
 * Builds a video source, either a file or a test pattern, and, unless raw output is chosen, an
 * encoder sized to that source. produce() fetches each picture into one reused buffer. Raw
 * pictures go out at once as a BGRA copy. Coded ones are logged in pending_ by input number, so
 * that outputs the encoder releases a call late still get their own frame index and capture time.
 */
#include "video_producer.h"

#include "file_video_source.h"
#include "support/clock.h"
#include "test_pattern_source.h"

namespace halvane::sender {

std::variant<std::unique_ptr<VideoProducer>, std::string> VideoProducer::create(const SenderOptions& options) {
  std::unique_ptr<VideoSource> source;
  if (options.inputFile) {
    auto opened = FileVideoSource::open(*options.inputFile, options.width, options.height);
    if (auto* error = std::get_if<FileVideoSource::OpenError>(&opened)) return error->message;
    source = std::move(std::get<std::unique_ptr<FileVideoSource>>(opened));
  } else {
    // Without a file, an unset width or height falls back to 1280 × 720.
    source = std::make_unique<TestPatternSource>(options.width.value_or(1280), options.height.value_or(720));
  }
  std::unique_ptr<VideoEncoder> encoder;
  // Raw output leaves encoder_ null; produce() returns before touching it in that case.
  if (options.codec != VideoCodecChoice::raw) {
    auto opened = VideoEncoder::open({options.codec, source->width(), source->height(), options.framesPerSecond,
                                      options.bitrateBitsPerSecond, options.keyFrameInterval});
    if (auto* error = std::get_if<VideoEncoder::OpenError>(&opened)) return error->message;
    encoder = std::move(std::get<std::unique_ptr<VideoEncoder>>(opened));
  }
  return std::make_unique<VideoProducer>(options, std::move(source), std::move(encoder));
}

VideoProducer::VideoProducer(const SenderOptions& options, std::unique_ptr<VideoSource> source,
                             std::unique_ptr<VideoEncoder> encoder)
    : source_(std::move(source)),
      encoder_(std::move(encoder)),
      codec_(options.codec),
      bitrateKbps_(options.bitrateBitsPerSecond / 1000),
      framesPerSecond_(options.framesPerSecond) {}

std::vector<OutgoingVideoFrame> VideoProducer::produce(std::uint64_t frameIndex, bool forceKeyFrame) {
  // Read before nextPicture, so the capture time covers fetching the picture.
  const std::uint64_t captured = monotonicNanoseconds();
  if (!source_->nextPicture(frameIndex, picture_)) return {};

  OutgoingVideoFrame frame;
  frame.metadata.width = picture_.width;
  frame.metadata.height = picture_.height;
  frame.targetBitrateKbps = bitrateKbps_;
  frame.targetFramesPerSecond = framesPerSecond_;
  if (codec_ == VideoCodecChoice::raw) {
    frame.metadata.frameIndex = frameIndex;
    frame.metadata.timestampNanoseconds = captured;
    frame.codec = VideoCodec::rawBGRA;
    frame.pixelFormat = PixelFormat::bgra8;
    frame.bytesPerRow = picture_.bytesPerRow();
    frame.payload = Bytes::copyOf(picture_.pixels.data(), picture_.pixels.size());
    // Each raw frame stands alone, so each is marked as a key frame.
    frame.metadata.isKeyFrame = true;
    frame.metadata.encodeCompleteTimestampNanoseconds = monotonicNanoseconds();
    return {std::move(frame)};
  }

  // inputCount_ starts at 0 and rises once per encode call, the same count the encoder reports
  // back as inputNumber.
  pending_.push_back({inputCount_++, frameIndex, captured});
  // Caps the queue at 64 entries, dropping the oldest if the encoder never hands those pictures
  // back.
  if (pending_.size() > kMaxPendingCaptures) pending_.pop_front();
  auto encoded = encoder_->encode(picture_, forceKeyFrame);
  const std::uint64_t encodeComplete = monotonicNanoseconds();
  frame.codec = codec_ == VideoCodecChoice::hevc ? VideoCodec::hevcAVCC : VideoCodec::h264AVCC;
  frame.pixelFormat = PixelFormat::yuv420;
  std::vector<OutgoingVideoFrame> frames;
  for (auto& picture : encoded) {
    while (!pending_.empty() && pending_.front().inputNumber < picture.inputNumber) pending_.pop_front();
    // An output whose entry was already trimmed away by the cap is skipped.
    if (pending_.empty() || pending_.front().inputNumber != picture.inputNumber) continue;
    OutgoingVideoFrame out = frame;
    out.metadata.frameIndex = pending_.front().frameIndex;
    out.metadata.timestampNanoseconds = pending_.front().timestampNanoseconds;
    out.metadata.encodeCompleteTimestampNanoseconds = encodeComplete;
    out.metadata.isKeyFrame = picture.isKeyFrame;
    out.parameterSets = std::move(picture.picture.parameterSets);
    out.payload = std::move(picture.picture.payload);
    // Popping the matched entry makes the next output line up with the next input.
    pending_.pop_front();
    frames.push_back(std::move(out));
  }
  return frames;
}

}  // namespace halvane::sender
