#pragma once

#include <cstdint>
#include <deque>

#include "session/audio_output.h"

namespace halvane {

// The default sound device through SDL2. The device callback copies from the scheduled buffers in
// order and fills what is left with silence; the device buffer holds 10 ms so that a flush is heard
// at once.
class SdlAudioOutput final : public AudioOutput {
 public:
  static constexpr std::uint16_t kDeviceBufferSampleFrames = 480;

  SdlAudioOutput() = default;
  ~SdlAudioOutput() override;
  SdlAudioOutput(const SdlAudioOutput&) = delete;
  SdlAudioOutput& operator=(const SdlAudioOutput&) = delete;

  bool open(std::string& failureDescription) override;
  void start() override;
  void stop() override;
  bool isRunning() const override;
  void schedule(Bytes samples, ConsumedHandler onConsumed) override;

 private:
  struct ScheduledBuffer {
    Bytes samples;
    std::size_t consumedBytes = 0;
    ConsumedHandler onConsumed;
  };

  static void fillDeviceBuffer(void* self, std::uint8_t* stream, int length);
  void fill(std::uint8_t* stream, std::size_t length);

  std::uint32_t device_ = 0;
  // Touched by the device callback; everyone else holds the device lock.
  std::deque<ScheduledBuffer> scheduled_;
};

}  // namespace halvane
