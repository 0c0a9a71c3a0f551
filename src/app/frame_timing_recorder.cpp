#include "app/frame_timing_recorder.h"

#include <stdexcept>

#include "protocol/binary_wire.h"
#include "support/clock.h"

namespace halvane {
namespace {

constexpr std::uint8_t kStartCode[4] = {0, 0, 0, 1};

std::FILE* openForWriting(const std::optional<std::string>& path, const char* mode) {
  if (!path) return nullptr;
  std::FILE* file = std::fopen(path->c_str(), mode);
  if (file == nullptr) throw std::runtime_error("cannot open " + *path + " for writing");
  return file;
}

}  // namespace

FrameTimingRecorder::FrameTimingRecorder(std::shared_ptr<VideoFrameDecoder> decoder,
                                         const std::optional<std::string>& timingFile,
                                         const std::optional<std::string>& streamFile)
    : decoder_(std::move(decoder)) {
  timingFile_ = openForWriting(timingFile, "w");
  try {
    streamFile_ = openForWriting(streamFile, "wb");
  } catch (...) {
    if (timingFile_ != nullptr) std::fclose(timingFile_);
    throw;
  }
  if (timingFile_ != nullptr) {
    std::fputs("frameIndex,senderCaptureNs,senderEncodeCompleteNs,arrivalNs,decodeStartNs,decodeEndNs,storeNs,"
               "payloadBytes\n",
               timingFile_);
  }
}

FrameTimingRecorder::~FrameTimingRecorder() {
  if (timingFile_ != nullptr) std::fclose(timingFile_);
  if (streamFile_ != nullptr) std::fclose(streamFile_);
}

DecodedFrame FrameTimingRecorder::decode(const VideoPacket& packet) {
  const std::uint64_t start = monotonicNanoseconds();
  DecodedFrame decoded = decoder_->decode(packet);
  record(packet.metadata.frameIndex, {start, monotonicNanoseconds()});
  return decoded;
}

DecodedFrame FrameTimingRecorder::decodeEncodedFrame(const EncodedFrame& frame) {
  if (streamFile_ != nullptr) writeAnnexB(frame);
  const std::uint64_t start = monotonicNanoseconds();
  DecodedFrame decoded = decoder_->decodeEncodedFrame(frame);
  record(frame.metadata.frameIndex, {start, monotonicNanoseconds()});
  return decoded;
}

void FrameTimingRecorder::record(std::uint64_t frameIndex, DecodeSpan span) {
  std::lock_guard lock(lock_);
  if (decodeSpans_.size() >= kMaxPendingFrames) decodeSpans_.erase(decodeSpans_.begin());
  decodeSpans_[frameIndex] = span;
}

void FrameTimingRecorder::frameDrawn(const ReceiverFrameProcessingUpdate& update) {
  if (timingFile_ == nullptr) return;
  std::optional<DecodeSpan> span;
  {
    std::lock_guard lock(lock_);
    const auto found = decodeSpans_.find(update.metadata.frameIndex);
    if (found != decodeSpans_.end()) {
      span = found->second;
      decodeSpans_.erase(decodeSpans_.begin(), std::next(found));
    }
  }
  if (!span) return;
  const auto& metadata = update.metadata;
  std::fprintf(timingFile_, "%llu,%llu,%llu,%llu,%llu,%llu,%llu,%lld\n",
               static_cast<unsigned long long>(metadata.frameIndex),
               static_cast<unsigned long long>(metadata.timestampNanoseconds),
               static_cast<unsigned long long>(metadata.encodeCompleteTimestampNanoseconds.value_or(0)),
               static_cast<unsigned long long>(update.arrivalNanoseconds),
               static_cast<unsigned long long>(span->startNanoseconds),
               static_cast<unsigned long long>(span->endNanoseconds),
               static_cast<unsigned long long>(update.renderTimestampNanoseconds),
               static_cast<long long>(update.payloadByteCount));
  std::fflush(timingFile_);
}

void FrameTimingRecorder::writeAnnexB(const EncodedFrame& frame) {
  if (frame.codec == VideoCodec::rawBGRA) return;
  const auto writeUnit = [this](const std::uint8_t* data, std::size_t size) {
    std::fwrite(kStartCode, 1, sizeof kStartCode, streamFile_);
    std::fwrite(data, 1, size, streamFile_);
  };
  for (const auto* parameterSet : {&frame.hevcVPS, &frame.h264SPS, &frame.h264PPS}) {
    if (*parameterSet && !(*parameterSet)->empty()) writeUnit((*parameterSet)->data(), (*parameterSet)->size());
  }
  // The payload's units are 4-byte length-prefixed; a length that reaches past the end stops the copy.
  const auto payload = frame.payload.span();
  std::size_t offset = 0;
  while (offset + 4 <= payload.size()) {
    const auto length = NetworkProtocol::readUInt32BigEndian(payload, static_cast<std::int64_t>(offset));
    if (!length || *length > payload.size() - offset - 4) break;
    writeUnit(payload.data() + offset + 4, *length);
    offset += 4 + *length;
  }
}

}  // namespace halvane
