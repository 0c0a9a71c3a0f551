#pragma once

#include <cstdint>
#include <memory>

#include "protocol/media_records.h"
#include "session/audio_output.h"
#include "support/bytes.h"
#include "support/main_thread.h"

namespace halvane {

// Plays the sender's audio frames on the main thread: each frame becomes one buffer scheduled on
// the output, and a ninth buffer waiting for the output discards the backlog instead of playing it
// late. The header's rate, channel count and codec are not consulted: every payload is taken as
// 48 kHz stereo signed 16-bit and copied unchanged.
class AudioPlaybackService : public std::enable_shared_from_this<AudioPlaybackService> {
 public:
  static constexpr std::int64_t kMaxQueuedBuffers = 8;
  // One second; a longer frame is dropped so that the queue's memory stays small.
  static constexpr std::int64_t kMaxSampleFramesPerBuffer = 48'000;

  // Every operation, and the consumed reports, run on mainThread, which must outlive the service.
  static std::shared_ptr<AudioPlaybackService> create(MainThread& mainThread, std::unique_ptr<AudioOutput> output);
  // With the SDL2 output.
  static std::shared_ptr<AudioPlaybackService> create(MainThread& mainThread);

  // Opens the output once and makes sure it runs. When no device opens, logs it and drops audio
  // frames until the next prepare().
  void prepare();
  void play(const BinaryAudioHeader& header, const Bytes& payload);
  // Discards everything scheduled and stops the output; the next prepare() or frame restarts it.
  void stop();

  bool isPrepared() const { return isPrepared_; }
  // Buffers scheduled and not yet consumed.
  std::int64_t queuedBufferCount() const { return queuedBufferCount_; }

 private:
  AudioPlaybackService(MainThread& mainThread, std::unique_ptr<AudioOutput> output);

  void open();
  void ensureOutputRunning();
  void discardScheduled();
  void bufferConsumed(std::uint64_t flushGeneration);

  MainThread& mainThread_;
  std::unique_ptr<AudioOutput> output_;
  bool isPrepared_ = false;
  bool outputUnavailable_ = false;
  std::int64_t queuedBufferCount_ = 0;
  // Raised by every flush and stop, so that reports of buffers scheduled before it are ignored.
  std::uint64_t flushGeneration_ = 0;
};

}  // namespace halvane
