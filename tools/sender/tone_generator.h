#pragma once

#include <cstdint>

#include "support/bytes.h"

namespace halvane::sender {

// A continuous 440 Hz sine in 10 ms "LXAF" frames: 48 kHz, two channels, signed 16-bit
// little-endian samples.
class ToneGenerator {
 public:
  static constexpr int kSampleRateHz = 48'000;
  static constexpr int kChannelCount = 2;
  static constexpr int kFramesPerPacket = 480;
  static constexpr std::uint64_t kPacketNanoseconds = 10'000'000;

  // The next packet; `timestampNanoseconds` is the capture time of its first sample.
  Bytes nextMessage(std::uint64_t timestampNanoseconds);

  std::uint64_t packetCount() const { return packetIndex_; }

 private:
  std::uint64_t packetIndex_ = 0;
  std::uint64_t sampleIndex_ = 0;
};

}  // namespace halvane::sender
