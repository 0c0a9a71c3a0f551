/*
 * Puts network video frames back in index order and decodes them one at a time on a single serial
 * queue. The enqueue methods run on any thread: they take a snapshot of the generation and post
 * the work. Raw BGRA frames go straight to decoding. Compressed frames wait in an index-ordered
 * map until the expected index is present, and the chain starts only at a key frame. Each decoded
 * frame passes through renderDecodedFrame and then reportRenderedFrame, which calls onFrameReady_.
 * The generation and the latest index are locked because any thread reads them; the rest of the
 * state is touched only by queue tasks.
 */
#include "session/frame_decode_pipeline.h"

#include <algorithm>
#include <string>
#include <utility>

#include "protocol/wire_enums.h"
#include "session/decoder_thread_priority.h"
#include "support/clock.h"
#include "support/log.h"

namespace halvane {
namespace {

constexpr std::string_view kTag = "[Receiver]";
// Only frames whose index is a multiple of 30 write log lines, for example 0, 30 and 60.
constexpr std::uint64_t kLogEveryNthFrame = 30;

// An absent parameter set counts as zero bytes, so the log line shows for example vps=0 instead of
// leaving the field out.
std::int64_t byteCount(const std::optional<Bytes>& bytes) {
  return bytes ? static_cast<std::int64_t>(bytes->size()) : 0;
}

}  // namespace

std::uint64_t LatestFrameIndex::value() const {
  std::lock_guard lock(lock_);
  return value_;
}

void LatestFrameIndex::raiseTo(std::uint64_t index) {
  std::lock_guard lock(lock_);
  // The value only ever grows. If index 10 and then a late 7 are passed in, the value stays 10.
  value_ = std::max(value_, index);
}

void LatestFrameIndex::clear() {
  std::lock_guard lock(lock_);
  value_ = 0;
}

// An empty clock falls back to monotonicNanoseconds. Tests pass their own clock to control the gap
// rule.
ReceiverFrameDecodePipeline::ReceiverFrameDecodePipeline(std::shared_ptr<VideoFrameDecoder> decoderService,
                                                         std::shared_ptr<RenderService> renderService, Clock now)
    : decoderService_(std::move(decoderService)),
      renderService_(std::move(renderService)),
      now_(now ? std::move(now) : Clock(monotonicNanoseconds)),
      queue_("lumetrax.receiver.decode") {
  // This is posted as the first task because the priority change applies only to the calling
  // thread, and that must be the queue's thread before any frame is decoded there.
  queue_.post([] { raiseDecoderThreadPriority(kTag); });
}

ReceiverFrameDecodePipeline::~ReceiverFrameDecodePipeline() = default;

void ReceiverFrameDecodePipeline::setOnFrameReady(FrameReadyCallback callback) {
  // The assignment is done on the queue, so only decode-queue tasks ever write or read
  // onFrameReady_, and no lock is needed.
  queue_.post([this, callback = std::move(callback)]() mutable { onFrameReady_ = std::move(callback); });
}

void ReceiverFrameDecodePipeline::setOnError(ErrorCallback callback) {
  queue_.post([this, callback = std::move(callback)]() mutable { onError_ = std::move(callback); });
}

void ReceiverFrameDecodePipeline::sync(const std::function<void()>& task) { queue_.sync(task); }

std::uint64_t ReceiverFrameDecodePipeline::currentGeneration() const {
  std::lock_guard lock(generationLock_);
  return generation_;
}

bool ReceiverFrameDecodePipeline::isCurrent(std::uint64_t generation) const {
  return currentGeneration() == generation;
}

// The generation is raised before the clearing task is posted. Frame tasks posted earlier
// therefore see a stale generation and return without doing anything. The map and the
// expected-index cursor are cleared inside a queue task because only queue tasks touch them.
void ReceiverFrameDecodePipeline::reset() {
  {
    std::lock_guard lock(generationLock_);
    ++generation_;  // unsigned: wraps
  }
  latestEnqueuedFrameIndex_.clear();
  queue_.post([this] {
    pendingCompressedFrames_.clear();
    nextExpectedCompressedFrameIndex_.reset();
    blockedCompressedFrameAtNanoseconds_.reset();
  });
}

void ReceiverFrameDecodePipeline::enqueueVideoEnvelope(NetworkEnvelope envelope, std::uint64_t arrivalNanoseconds) {
  // The snapshot is taken on the caller's thread, so a reset() that happens between this call and
  // the task running discards the envelope.
  const std::uint64_t generation = currentGeneration();
  queue_.post([this, envelope = std::move(envelope), arrivalNanoseconds, generation] {
    processVideoEnvelope(envelope, arrivalNanoseconds, generation);
  });
}

void ReceiverFrameDecodePipeline::enqueueBinaryVideoFrame(const BinaryFrameHeader& header, std::optional<Bytes> vps,
                                                          std::optional<Bytes> sps, std::optional<Bytes> pps,
                                                          Bytes payload, std::uint64_t arrivalNanoseconds) {
  const std::uint64_t generation = currentGeneration();
  // The index is raised here, before the frame is queued, so processBinaryVideoFrame already knows
  // about newer frames that are still waiting behind it on the queue.
  latestEnqueuedFrameIndex_.raiseTo(header.frameIndex);
  PendingCompressedBinaryFrame frame{header, std::move(vps), std::move(sps), std::move(pps), std::move(payload),
                                     arrivalNanoseconds};
  queue_.post([this, frame = std::move(frame), generation]() mutable {
    routeBinaryVideoFrame(std::move(frame), generation);
  });
}

void ReceiverFrameDecodePipeline::routeBinaryVideoFrame(PendingCompressedBinaryFrame frame, std::uint64_t generation) {
  if (!isCurrent(generation)) return;
  // Raw BGRA frames do not depend on earlier frames, so they skip the reorder map and are decoded
  // in arrival order.
  if (frame.header.codec == VideoCodec::rawBGRA) {
    processBinaryVideoFrame(frame, generation);
    return;
  }
  enqueueCompressedBinaryVideoFrame(std::move(frame), generation);
}

void ReceiverFrameDecodePipeline::enqueueCompressedBinaryVideoFrame(PendingCompressedBinaryFrame frame,
                                                                    std::uint64_t generation) {
  if (!isCurrent(generation)) return;
  const std::uint64_t index = frame.header.frameIndex;
  // A frame below the expected index belongs to a part of the stream that was already decoded or
  // skipped, so it is dropped. For example, when 12 is expected, a late frame 11 is ignored.
  if (nextExpectedCompressedFrameIndex_ && index < *nextExpectedCompressedFrameIndex_) return;
  // The map is trimmed only when a new index would go over the bound. Replacing an index that is
  // already in the map does not change its size. After a trim 23 entries remain, so the insert
  // brings the count back to 24.
  if (pendingCompressedFrames_.size() >= kMaxPendingCompressedFrames && !pendingCompressedFrames_.contains(index)) {
    trimPendingCompressedFrames();
  }
  const bool isKeyFrame = frame.header.isKeyFrame;
  pendingCompressedFrames_.insert_or_assign(index, std::move(frame));
  // When no start has been chosen yet, no key frame is waiting, so this key frame becomes the
  // point where decoding starts.
  if (isKeyFrame && !nextExpectedCompressedFrameIndex_) nextExpectedCompressedFrameIndex_ = index;
  drainPendingCompressedFrames(generation);
}

// Erases the lowest indices until one slot is free. The erased entries may include the frame that
// is currently expected.
void ReceiverFrameDecodePipeline::trimPendingCompressedFrames() {
  // The map is ordered by index, so the lowest indices come first.
  while (pendingCompressedFrames_.size() > kMaxPendingCompressedFrames - 1) {
    pendingCompressedFrames_.erase(pendingCompressedFrames_.begin());
  }
}

void ReceiverFrameDecodePipeline::drainPendingCompressedFrames(std::uint64_t generation) {
  if (!isCurrent(generation)) return;
  // The map iterates in ascending index order, so the first key frame found above `floor` is the
  // smallest one.
  auto smallestKeyFrameAbove = [this](std::optional<std::uint64_t> floor) -> std::optional<std::uint64_t> {
    for (const auto& [index, frame] : pendingCompressedFrames_) {
      if (frame.header.isKeyFrame && (!floor || index > *floor)) return index;
    }
    return std::nullopt;
  };

  // Non-key frames that arrive before any key frame stay in the map but are never decoded until a
  // key frame sets the start.
  if (!nextExpectedCompressedFrameIndex_) {
    nextExpectedCompressedFrameIndex_ = smallestKeyFrameAbove(std::nullopt);
    if (!nextExpectedCompressedFrameIndex_) return;
  }

  while (true) {
    const std::uint64_t next = *nextExpectedCompressedFrameIndex_;
    const auto pending = pendingCompressedFrames_.find(next);
    if (pending != pendingCompressedFrames_.end()) {
      // The frame is taken out of the map before it is decoded, so a frame that fails is not
      // retried. Clearing the blocked time restarts the gap timer, because the chain has made
      // progress.
      const PendingCompressedBinaryFrame frame = std::move(pending->second);
      pendingCompressedFrames_.erase(pending);
      blockedCompressedFrameAtNanoseconds_.reset();
      const bool drawn = processBinaryVideoFrame(frame, generation);
      // A reset() on another thread during the decode has already posted its clearing task.
      // Returning here keeps the old stream's cursor from moving forward.
      if (!isCurrent(generation)) return;
      if (!drawn) {
        // A frame that was not drawn breaks the reference chain, so every waiting non-key frame is
        // dropped. The next drain then starts again at the lowest key frame still in the map.
        std::erase_if(pendingCompressedFrames_, [](const auto& entry) { return !entry.second.header.isKeyFrame; });
        nextExpectedCompressedFrameIndex_.reset();
        blockedCompressedFrameAtNanoseconds_.reset();
        return;
      }
      nextExpectedCompressedFrameIndex_ = next + 1;  // unsigned: wraps
      continue;
    }

    // The gap is measured on the arrival times of frames received after it, and the clock is used
    // only when the map is empty. Example: index 10 is missing and the newest arrival is at 100
    // ms, so blockedAt becomes 100 ms. A later arrival at 113 ms is 13 ms past blockedAt, which is
    // at least 12 ms, so decoding jumps to the smallest key frame above 10.
    std::uint64_t newest = 0;
    if (pendingCompressedFrames_.empty()) {
      newest = now_();
    } else {
      for (const auto& entry : pendingCompressedFrames_) newest = std::max(newest, entry.second.arrivalNanoseconds);
    }
    if (!blockedCompressedFrameAtNanoseconds_) blockedCompressedFrameAtNanoseconds_ = newest;
    const std::uint64_t blockedAt = *blockedCompressedFrameAtNanoseconds_;
    // The first comparison keeps the unsigned subtraction from wrapping around when the newest
    // arrival is older than blockedAt.
    if (newest < blockedAt || newest - blockedAt < kGapTimeoutNanoseconds) return;
    const auto resumeAt = smallestKeyFrameAbove(next);
    // When there is no key frame past the gap, there is nowhere to resume. The blocked time stays
    // set, so the next key frame that arrives can end the wait at once.
    if (!resumeAt) return;
    // Every entry below the resume point is erased, including non-key frames after the gap,
    // because none of them can decode without the missing frame.
    pendingCompressedFrames_.erase(pendingCompressedFrames_.begin(), pendingCompressedFrames_.lower_bound(*resumeAt));
    nextExpectedCompressedFrameIndex_ = *resumeAt;
    blockedCompressedFrameAtNanoseconds_.reset();
  }
}

bool ReceiverFrameDecodePipeline::processBinaryVideoFrame(const PendingCompressedBinaryFrame& frame,
                                                          std::uint64_t generation) {
  if (!isCurrent(generation)) return false;
  const BinaryFrameHeader& header = frame.header;
  // An older raw non-key frame is skipped because a newer full picture is already queued. The
  // caller ignores the false that is returned.
  if (header.codec == VideoCodec::rawBGRA && !header.isKeyFrame &&
      header.frameIndex < latestEnqueuedFrameIndex_.value()) {
    return false;
  }
  const bool writeFrameLines = header.frameIndex % kLogEveryNthFrame == 0;
  if (writeFrameLines) {
    logLine(kTag, "Binary frame " + std::to_string(header.frameIndex) + ": " + std::to_string(header.width) + "x" +
                      std::to_string(header.height) + ", codec=" + std::string(toString(header.codec)) +
                      ", payload=" + std::to_string(frame.payload.size()) + " bytes, vps=" +
                      std::to_string(byteCount(frame.vps)) + ", sps=" + std::to_string(byteCount(frame.sps)) +
                      ", pps=" + std::to_string(byteCount(frame.pps)));
  }

  EncodedFrame encoded;
  encoded.metadata = FrameMetadata{header.frameIndex, header.timestampNanoseconds,
                                   header.encodeCompleteTimestampNanoseconds, header.width, header.height,
                                   header.isKeyFrame};
  encoded.codec = header.codec;
  encoded.payload = frame.payload;
  encoded.isKeyFrame = header.isKeyFrame;
  encoded.sourceBytesPerRow = header.bytesPerRow;
  encoded.sourcePixelFormat = header.pixelFormat;
  // Fixed placeholders of the binary path; the decoder takes the frame rate as its time scale.
  encoded.targetBitrateKbps = 20000;
  encoded.targetFramesPerSecond = 60;
  encoded.h264SPS = frame.sps;
  encoded.h264PPS = frame.pps;
  encoded.hevcVPS = frame.vps;

  // The boolean that is returned tells drainPendingCompressedFrames whether it can keep following
  // the chain or must drop non-key frames.
  const DecodedFrame decoded = decoderService_->decodeEncodedFrame(encoded);
  return reportRenderedFrame(encoded.metadata, static_cast<std::int64_t>(frame.payload.size()),
                             frame.arrivalNanoseconds, generation, decoded, writeFrameLines);
}

bool ReceiverFrameDecodePipeline::reportRenderedFrame(const FrameMetadata& metadata, std::int64_t payloadByteCount,
                                                      std::uint64_t arrivalNanoseconds, std::uint64_t generation,
                                                      const DecodedFrame& decoded, bool writeFrameLines) {
  if (!isCurrent(generation)) return false;
  // This check uses index sampling rather than writeFrameLines, so the JSON path, which passes
  // false for writeFrameLines, still logs frames that are held back.
  const bool sampled = metadata.frameIndex % kLogEveryNthFrame == 0;
  const auto result = renderDecodedFrame(decoded);
  if (!result) {
    if (sampled) logLine(kTag, "Holding last rendered frame for undecodable frame " + std::to_string(metadata.frameIndex));
    return false;
  }
  // Rendering takes time, so the generation is checked again. No update is sent for a stream that
  // was reset in the meantime.
  if (!isCurrent(generation)) return false;
  const std::uint64_t renderTime = now_();
  if (writeFrameLines) {
    logLine(kTag, "Rendered frame " + std::to_string(metadata.frameIndex) + ": source=" + result->renderSource +
                      ", hasPB=" + (result->hasPixelBuffer ? "true" : "false") +
                      ", hasData=" + (result->hasPixelData ? "true" : "false") +
                      ", bpr=" + std::to_string(result->bytesPerRow));
  }
  // This runs on the decode queue, as does every other use of onFrameReady_.
  if (onFrameReady_) {
    onFrameReady_(ReceiverFrameProcessingUpdate{metadata, payloadByteCount, result->renderSource,
                                                result->replacedBeforeRenderCount, arrivalNanoseconds, renderTime});
  }
  return true;
}

std::optional<ReceiverRenderResult> ReceiverFrameDecodePipeline::renderDecodedFrame(const DecodedFrame& frame) {
  std::string source;
  if (frame.pixelBuffer) {
    source = "decoded_pixel_buffer";
  } else {
    // Stride and height are the sender's; their product must not overflow before it is compared.
    std::int64_t required = 0;
    // Example: a stride of 7680 bytes and a height of 1080 require 8,294,400 bytes of pixel data.
    // A product of zero or below is rejected the same way as an overflow.
    const bool drawable = frame.pixelData && frame.bytesPerRow > 0 &&
                          !__builtin_mul_overflow(frame.bytesPerRow, frame.metadata.height, &required) &&
                          required > 0 && frame.pixelData->size() >= static_cast<std::uint64_t>(required);
    if (!drawable) return std::nullopt;
    source = "decoded_bytes";
  }
  const bool hasPixelBuffer = frame.pixelBuffer != nullptr;
  const bool hasPixelData = frame.pixelData.has_value();
  const std::int64_t bytesPerRow = frame.bytesPerRow;
  renderService_->render(frame);
  return ReceiverRenderResult{std::move(source), renderService_->store().replacedBeforeRenderCount(), hasPixelBuffer,
                              hasPixelData, bytesPerRow};
}

void ReceiverFrameDecodePipeline::processVideoEnvelope(const NetworkEnvelope& envelope, std::uint64_t arrivalNanoseconds,
                                                       std::uint64_t generation) {
  if (!isCurrent(generation)) return;
  // Envelope frames bypass the reorder map and the gap rule entirely, and are decoded in the order
  // their tasks run.
  const auto packet = decodeJson<VideoPacket>(envelope.payload.text());
  if (!packet) {
    if (isCurrent(generation) && onError_) {
      onError_(FrameDecodePipelineError{"The videoFrame payload is not a valid video packet."});
    }
    return;
  }
  const DecodedFrame decoded = decoderService_->decode(*packet);
  reportRenderedFrame(packet->metadata, static_cast<std::int64_t>(packet->payload.size()), arrivalNanoseconds,
                      generation, decoded, false);
}

}  // namespace halvane
