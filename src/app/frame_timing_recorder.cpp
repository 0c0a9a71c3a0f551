/*
 * Wraps a decoder so that each frame's decode start and end are kept by frame index, then writes
 * one CSV line per drawn frame that joins them with the sender's and the session's timestamps. The
 * decode calls store spans in a bounded map under a mutex, and frameDrawn takes its span out and
 * writes the line. The header row is written as soon as the file opens.
 */
#include "app/frame_timing_recorder.h"

#include <stdexcept>

#include "support/clock.h"

namespace halvane {
namespace {

// The file is written while the receiver is being measured, so lines collect in a large buffer
// instead of costing a write call each; it is complete once the recorder is destroyed, which a
// clean stop does.
constexpr std::size_t kFileBufferBytes = 1 << 20;

}  // namespace

FrameTimingRecorder::FrameTimingRecorder(std::shared_ptr<VideoFrameDecoder> decoder, const std::string& timingFile)
    : decoder_(std::move(decoder)), timingFile_(std::fopen(timingFile.c_str(), "w")) {
  if (timingFile_ == nullptr) throw std::runtime_error("cannot open " + timingFile + " for writing");
  // The stream gets full buffering of 1 MiB. setvbuf has to come before any other operation on the
  // stream, which is why it directly follows the open.
  std::setvbuf(timingFile_, nullptr, _IOFBF, kFileBufferBytes);
  std::fputs("frameIndex,senderCaptureNs,senderEncodeCompleteNs,arrivalNs,decodeStartNs,decodeEndNs,storeNs,"
             "payloadBytes\n",
             timingFile_);
}

FrameTimingRecorder::~FrameTimingRecorder() { std::fclose(timingFile_); }

DecodedFrame FrameTimingRecorder::decode(const VideoPacket& packet) {
  const std::uint64_t start = monotonicNanoseconds();
  DecodedFrame decoded = decoder_->decode(packet);
  // The span covers only the inner decoder's call. A decoder that throws records no span, so that
  // frame gets no line.
  record(packet.metadata.frameIndex, {start, monotonicNanoseconds()});
  return decoded;
}

DecodedFrame FrameTimingRecorder::decodeEncodedFrame(const EncodedFrame& frame) {
  const std::uint64_t start = monotonicNanoseconds();
  DecodedFrame decoded = decoder_->decodeEncodedFrame(frame);
  record(frame.metadata.frameIndex, {start, monotonicNanoseconds()});
  return decoded;
}

void FrameTimingRecorder::record(std::uint64_t frameIndex, DecodeSpan span) {
  std::lock_guard lock(lock_);
  // The map is ordered by frame index, so when it is full the lowest index still waiting is
  // dropped to make room.
  if (decodeSpans_.size() >= kMaxPendingFrames) decodeSpans_.erase(decodeSpans_.begin());
  decodeSpans_[frameIndex] = span;
}

void FrameTimingRecorder::frameDrawn(const ReceiverFrameProcessingUpdate& update) {
  std::optional<DecodeSpan> span;
  {
    std::lock_guard lock(lock_);
    const auto found = decodeSpans_.find(update.metadata.frameIndex);
    if (found != decodeSpans_.end()) {
      span = found->second;
      // Spans up to and including the drawn frame are dropped, so skipped frames before it do not
      // pile up in the map.
      decodeSpans_.erase(decodeSpans_.begin(), std::next(found));
    }
  }
  // A frame with no span, such as one pushed out of the map, writes nothing.
  if (!span) return;
  const auto& metadata = update.metadata;
  // A missing encode-complete time is written as 0.
  std::fprintf(timingFile_, "%llu,%llu,%llu,%llu,%llu,%llu,%llu,%lld\n",
               static_cast<unsigned long long>(metadata.frameIndex),
               static_cast<unsigned long long>(metadata.timestampNanoseconds),
               static_cast<unsigned long long>(metadata.encodeCompleteTimestampNanoseconds.value_or(0)),
               static_cast<unsigned long long>(update.arrivalNanoseconds),
               static_cast<unsigned long long>(span->startNanoseconds),
               static_cast<unsigned long long>(span->endNanoseconds),
               static_cast<unsigned long long>(update.renderTimestampNanoseconds),
               static_cast<long long>(update.payloadByteCount));
}

}  // namespace halvane
