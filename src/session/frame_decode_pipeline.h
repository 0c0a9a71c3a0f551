#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "protocol/control_messages.h"
#include "protocol/media_records.h"
#include "session/frame_pipeline_update.h"
#include "session/render_service.h"
#include "session/video_frame_decoder.h"
#include "support/bytes.h"
#include "support/serial_queue.h"

namespace halvane {

// The highest binary frame index handed to the pipeline since the last reset.
class LatestFrameIndex {
 public:
  std::uint64_t value() const;
  void raiseTo(std::uint64_t index);
  void clear();

 private:
  mutable std::mutex lock_;
  std::uint64_t value_ = 0;
};

struct PendingCompressedBinaryFrame {
  BinaryFrameHeader header;
  std::optional<Bytes> vps;
  std::optional<Bytes> sps;
  std::optional<Bytes> pps;
  Bytes payload;
  std::uint64_t arrivalNanoseconds = 0;
};

struct ReceiverRenderResult {
  std::string renderSource;
  std::uint64_t replacedBeforeRenderCount = 0;
  bool hasPixelBuffer = false;
  bool hasPixelData = false;
  std::int64_t bytesPerRow = 0;
};

// A videoFrame envelope whose payload is not a VideoPacket.
struct FrameDecodePipelineError {
  std::string description;
  bool operator==(const FrameDecodePipelineError&) const = default;
};

// Puts network video frames back into index order and decodes them one at a time on the
// "lumetrax.receiver.decode" queue. The network queues only take a generation snapshot and queue
// the work; reset() invalidates everything queued before it by raising the generation.
// Waiting compressed frames are bounded (kMaxPendingCompressedFrames); a gap in the indices is
// skipped to the next key frame once frames arriving after it span kGapTimeoutNanoseconds.
class ReceiverFrameDecodePipeline {
 public:
  using Clock = std::function<std::uint64_t()>;
  using FrameReadyCallback = std::function<void(const ReceiverFrameProcessingUpdate& update)>;
  using ErrorCallback = std::function<void(const FrameDecodePipelineError& error)>;

  static constexpr std::size_t kMaxPendingCompressedFrames = 24;
  static constexpr std::uint64_t kGapTimeoutNanoseconds = 12'000'000;

  // `now` is the monotonic clock in nanoseconds, replaceable for tests of the gap rule.
  ReceiverFrameDecodePipeline(std::shared_ptr<VideoFrameDecoder> decoderService,
                              std::shared_ptr<RenderService> renderService, Clock now = {});
  ~ReceiverFrameDecodePipeline();
  ReceiverFrameDecodePipeline(const ReceiverFrameDecodePipeline&) = delete;
  ReceiverFrameDecodePipeline& operator=(const ReceiverFrameDecodePipeline&) = delete;

  // Both callbacks run on the decode queue. Setting one is itself queued there, so it applies to
  // every frame enqueued after the call.
  void setOnFrameReady(FrameReadyCallback callback);
  void setOnError(ErrorCallback callback);

  // Any thread; the envelope's payload is decoded on the decode queue.
  void enqueueVideoEnvelope(NetworkEnvelope envelope, std::uint64_t arrivalNanoseconds);
  // Any thread; payload and parameter sets are slices of the received bytes and are not copied.
  void enqueueBinaryVideoFrame(const BinaryFrameHeader& header, std::optional<Bytes> vps, std::optional<Bytes> sps,
                               std::optional<Bytes> pps, Bytes payload, std::uint64_t arrivalNanoseconds);
  // Any thread.
  void reset();

  // Runs the task on the decode queue and waits for it (shutdown paths and tests).
  void sync(const std::function<void()>& task = [] {});

 private:
  std::uint64_t currentGeneration() const;
  bool isCurrent(std::uint64_t generation) const;

  void processVideoEnvelope(const NetworkEnvelope& envelope, std::uint64_t arrivalNanoseconds,
                            std::uint64_t generation);
  void routeBinaryVideoFrame(PendingCompressedBinaryFrame frame, std::uint64_t generation);
  bool processBinaryVideoFrame(const PendingCompressedBinaryFrame& frame, std::uint64_t generation);
  void enqueueCompressedBinaryVideoFrame(PendingCompressedBinaryFrame frame, std::uint64_t generation);
  void trimPendingCompressedFrames();
  void drainPendingCompressedFrames(std::uint64_t generation);
  std::optional<ReceiverRenderResult> renderDecodedFrame(const DecodedFrame& frame);
  bool reportRenderedFrame(const FrameMetadata& metadata, std::int64_t payloadByteCount,
                           std::uint64_t arrivalNanoseconds, std::uint64_t generation, const DecodedFrame& decoded,
                           bool writeFrameLines);

  std::shared_ptr<VideoFrameDecoder> decoderService_;
  std::shared_ptr<RenderService> renderService_;
  Clock now_;

  mutable std::mutex generationLock_;
  std::uint64_t generation_ = 0;
  LatestFrameIndex latestEnqueuedFrameIndex_;

  // Decode queue only.
  std::map<std::uint64_t, PendingCompressedBinaryFrame> pendingCompressedFrames_;
  std::optional<std::uint64_t> nextExpectedCompressedFrameIndex_;
  std::optional<std::uint64_t> blockedCompressedFrameAtNanoseconds_;
  FrameReadyCallback onFrameReady_;
  ErrorCallback onError_;

  // Last, so that its thread stops before the state its tasks touch goes away.
  SerialQueue queue_;
};

}  // namespace halvane
