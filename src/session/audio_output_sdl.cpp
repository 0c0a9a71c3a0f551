/*
 * Plays audio through an SDL device. open initializes SDL audio and opens the default device with
 * fillDeviceBuffer as its callback. schedule appends buffers to scheduled_, and SDL's audio thread
 * drains them in fill, copying bytes, firing each buffer's handler once it is used up, and padding
 * with silence. scheduled_ is shared between the caller's thread and the audio thread, so every
 * change outside the callback is made under SDL_LockAudioDevice.
 */
#include "session/audio_output_sdl.h"

#include <SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

#include "support/log.h"

namespace halvane {

// Only an opened device is torn down, and quitting the subsystem balances the single successful
// init made in open.
SdlAudioOutput::~SdlAudioOutput() {
  // Closing waits for a running callback, so nothing reports after this.
  if (device_ == 0) return;
  SDL_CloseAudioDevice(device_);
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

bool SdlAudioOutput::open(std::string& failureDescription) {
  // Calling open again once open succeeds without touching failureDescription.
  if (device_ != 0) return true;
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    failureDescription = SDL_GetError();
    return false;
  }

  SDL_AudioSpec desired{};
  desired.freq = kSampleRateHz;
  desired.format = AUDIO_S16LSB;
  desired.channels = kChannelCount;
  desired.samples = kDeviceBufferSampleFrames;
  desired.callback = &SdlAudioOutput::fillDeviceBuffer;
  // The callback gets this raw pointer, so the object must outlive the device, which is why the
  // destructor closes it.
  desired.userdata = this;
  SDL_AudioSpec obtained{};
  // No changes allowed: SDL converts for the device, so the callback always sees the fixed format
  // and the small buffer.
  const SDL_AudioDeviceID device = SDL_OpenAudioDevice(nullptr, 0, &desired, &obtained, 0);
  if (device == 0) {
    failureDescription = SDL_GetError();
    // A later attempt starts from a fresh subsystem, which looks for devices again.
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return false;
  }
  device_ = device;

  const char* driver = SDL_GetCurrentAudioDriver();
  char line[160];
  std::snprintf(line, sizeof line, "output opened through SDL driver %s: %d Hz, %d channels, %u sample frames per callback (%.1f ms)",
                driver ? driver : "-", obtained.freq, static_cast<int>(obtained.channels),
                static_cast<unsigned>(obtained.samples),
                obtained.freq > 0 ? 1000.0 * obtained.samples / obtained.freq : 0.0);
  logLine("[Audio]", line);
  return true;
}

void SdlAudioOutput::start() {
  if (device_ != 0) SDL_PauseAudioDevice(device_, 0);
}

void SdlAudioOutput::stop() {
  if (device_ == 0) return;
  // Swapping under the lock empties the queue quickly; the discarded buffers and their handlers
  // are destroyed on this thread after unlocking, and their handlers are never called.
  std::deque<ScheduledBuffer> discarded;
  SDL_LockAudioDevice(device_);
  discarded.swap(scheduled_);
  SDL_UnlockAudioDevice(device_);
  SDL_PauseAudioDevice(device_, 1);
}

bool SdlAudioOutput::isRunning() const {
  return device_ != 0 && SDL_GetAudioDeviceStatus(device_) == SDL_AUDIO_PLAYING;
}

void SdlAudioOutput::schedule(Bytes samples, ConsumedHandler onConsumed) {
  if (device_ == 0) return;
  ScheduledBuffer buffer{std::move(samples), 0, std::move(onConsumed)};
  // The lock keeps this push from racing with fill on the audio thread.
  SDL_LockAudioDevice(device_);
  scheduled_.push_back(std::move(buffer));
  SDL_UnlockAudioDevice(device_);
}

void SdlAudioOutput::fillDeviceBuffer(void* self, std::uint8_t* stream, int length) {
  // A negative length from SDL is treated as zero, which fills nothing.
  static_cast<SdlAudioOutput*>(self)->fill(stream, length > 0 ? static_cast<std::size_t>(length) : 0);
}

void SdlAudioOutput::fill(std::uint8_t* stream, std::size_t length) {
  std::size_t written = 0;
  // For example, with 4096 bytes requested and 1000 left in the front buffer, 1000 are copied,
  // that buffer is popped, and copying continues from the next. A zero-length buffer is popped at
  // once and its handler fires.
  while (written < length && !scheduled_.empty()) {
    ScheduledBuffer& front = scheduled_.front();
    const std::size_t count = std::min(length - written, front.samples.size() - front.consumedBytes);
    if (count > 0) std::memcpy(stream + written, front.samples.data() + front.consumedBytes, count);
    written += count;
    front.consumedBytes += count;
    if (front.consumedBytes == front.samples.size()) {
      // The handler is moved out before pop_front so it outlives the popped entry; it runs inside
      // the callback, so a slow handler delays this device buffer.
      ConsumedHandler onConsumed = std::move(front.onConsumed);
      scheduled_.pop_front();
      if (onConsumed) onConsumed();
    }
  }
  // Signed 16-bit silence is all zero bytes.
  if (written < length) std::memset(stream + written, 0, length - written);
}

}  // namespace halvane
