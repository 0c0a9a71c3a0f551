/*
 * Turns the sender's audio frames into buffers on an AudioOutput and counts the buffers not yet
 * consumed, all on the main thread. play() opens the output when needed, copies exactly one
 * buffer's worth of the payload and schedules it with a report that is posted back to the main
 * thread. bufferConsumed lowers the count only while the report's flush generation still matches.
 * discardScheduled stops the output, zeroes the count and raises the generation, so reports from
 * before it are ignored.
 */
#include "session/audio_playback_service.h"

#include <algorithm>
#include <string>
#include <utility>

#include "session/audio_output_sdl.h"
#include "support/log.h"

namespace halvane {

std::shared_ptr<AudioPlaybackService> AudioPlaybackService::create(MainThread& mainThread,
                                                                   std::unique_ptr<AudioOutput> output) {
  return std::shared_ptr<AudioPlaybackService>(new AudioPlaybackService(mainThread, std::move(output)));
}

std::shared_ptr<AudioPlaybackService> AudioPlaybackService::create(MainThread& mainThread) {
  return create(mainThread, std::make_unique<SdlAudioOutput>());
}

AudioPlaybackService::AudioPlaybackService(MainThread& mainThread, std::unique_ptr<AudioOutput> output)
    : mainThread_(mainThread), output_(std::move(output)) {}

void AudioPlaybackService::prepare() {
  if (!isPrepared_) open();
  ensureOutputRunning();
}

void AudioPlaybackService::play(const BinaryAudioHeader& header, const Bytes& payload) {
  // A missing device is not looked for again on every frame; only prepare() retries it.
  if (!isPrepared_ && !outputUnavailable_) open();
  ensureOutputRunning();
  if (!isPrepared_) return;

  const std::int64_t frames = header.frameCount;
  // Frames outside 1..48 000 are dropped, and only the first frames × kBytesPerSampleFrame bytes
  // are copied; a payload shorter than that drops the frame.
  if (frames <= 0 || frames > kMaxSampleFramesPerBuffer) return;
  const std::size_t bytes = static_cast<std::size_t>(frames) * AudioOutput::kBytesPerSampleFrame;
  if (payload.size() < bytes) return;
  Bytes samples = Bytes::copyOf(payload.data(), bytes);

  // With eight buffers still waiting, the whole backlog is stopped and discarded before the new
  // one is counted, so the new buffer plays alone on a restarted output.
  if (queuedBufferCount_ >= kMaxQueuedBuffers) {
    discardScheduled();
    ensureOutputRunning();
  }

  queuedBufferCount_ += 1;
  output_->schedule(std::move(samples),
                    [weakSelf = weak_from_this(), mainThread = &mainThread_, generation = flushGeneration_] {
                      mainThread->post([weakSelf, generation] {
                        if (auto self = weakSelf.lock()) self->bufferConsumed(generation);
                      });
                    });
  if (!output_->isRunning()) output_->start();
}

void AudioPlaybackService::stop() {
  if (!isPrepared_) return;
  discardScheduled();
}

void AudioPlaybackService::open() {
  std::string failure;
  if (!output_->open(failure)) {
    if (!outputUnavailable_) {
      logLine("[Audio]", "no audio output device (" + failure + "); audio frames are dropped until playback is prepared again");
    }
    outputUnavailable_ = true;
    return;
  }
  outputUnavailable_ = false;
  isPrepared_ = true;
}

void AudioPlaybackService::ensureOutputRunning() {
  if (isPrepared_ && !output_->isRunning()) output_->start();
}

void AudioPlaybackService::discardScheduled() {
  output_->stop();
  queuedBufferCount_ = 0;
  flushGeneration_ += 1;
}

void AudioPlaybackService::bufferConsumed(std::uint64_t flushGeneration) {
  // A report posted before a flush or stop belongs to a buffer the reset count no longer holds.
  if (flushGeneration != flushGeneration_) return;
  // Clamped at zero, so a stray report never drives the count negative.
  queuedBufferCount_ = std::max<std::int64_t>(0, queuedBufferCount_ - 1);
}

}  // namespace halvane
