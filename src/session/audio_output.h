#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "support/bytes.h"

namespace halvane {

// A sound output that plays scheduled buffers one after another in a single fixed format:
// 48 kHz, signed 16-bit little-endian samples, 2 channels interleaved.
class AudioOutput {
 public:
  static constexpr int kSampleRateHz = 48'000;
  static constexpr int kChannelCount = 2;
  static constexpr std::size_t kBytesPerSampleFrame = 4;

  // Runs on the output's own audio thread, once the buffer's last byte has been taken for playing.
  using ConsumedHandler = std::function<void()>;

  virtual ~AudioOutput() = default;

  // Claims the device in the fixed format, not yet running. On failure (no device, or none that
  // opens) returns false and describes why; a later call tries again.
  virtual bool open(std::string& failureDescription) = 0;
  // Only after a successful open.
  virtual void start() = 0;
  // Pauses and discards everything scheduled; discarded buffers never report consumed.
  virtual void stop() = 0;
  virtual bool isRunning() const = 0;
  // Appends a buffer of whole sample frames to the play order; only after a successful open.
  virtual void schedule(Bytes samples, ConsumedHandler onConsumed) = 0;
};

}  // namespace halvane
