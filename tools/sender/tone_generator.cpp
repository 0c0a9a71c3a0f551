/*
 * Turns a continuous sine test tone into serialized audio packets. Each nextMessage call fills
 * kFramesPerPacket interleaved frames of little-endian 16-bit samples and wraps them with a
 * BinaryAudioHeader. sampleIndex_ and packetIndex_ persist between calls, so the wave and the
 * packet numbering carry on without gaps.
 */
#include "tone_generator.h"

#include <cmath>
#include <numbers>

#include "protocol/binary_wire.h"

namespace halvane::sender {

namespace {

constexpr double kFrequencyHz = 440;
constexpr double kAmplitude = 0.25 * 32767;
// 440 Hz repeats exactly every 1200 samples at 48 kHz; counting within that keeps the phase exact.
constexpr std::uint64_t kPeriodSamples = 1200;

}  // namespace

Bytes ToneGenerator::nextMessage(std::uint64_t timestampNanoseconds) {
  // 480 frames × 2 channels × 2 bytes gives 1920 bytes.
  constexpr std::size_t payloadLength = kFramesPerPacket * kChannelCount * 2;
  auto block = ByteBlock::create(payloadLength);
  std::uint8_t* out = block->data();
  for (int frame = 0; frame < kFramesPerPacket; ++frame) {
    // Phase is counted in cycles: at index 1200 it would be 1200 × 440 / 48000 = 11 whole cycles,
    // so wrapping back to 0 there gives the same sample.
    const double phase = static_cast<double>(sampleIndex_ % kPeriodSamples) * kFrequencyHz / kSampleRateHz;
    // The peak is about 8192, a quarter of full scale, so the sample never clips.
    const auto sample = static_cast<std::int16_t>(std::lround(kAmplitude * std::sin(2 * std::numbers::pi * phase)));
    // Reinterpreting as unsigned lets the shifts below emit the two's-complement bits low byte
    // first.
    const auto bits = static_cast<std::uint16_t>(sample);
    for (int channel = 0; channel < kChannelCount; ++channel) {
      *out++ = static_cast<std::uint8_t>(bits & 0xFF);
      *out++ = static_cast<std::uint8_t>(bits >> 8);
    }
    ++sampleIndex_;
  }
  BinaryAudioHeader header;
  header.packetIndex = packetIndex_++;
  header.timestampNanoseconds = timestampNanoseconds;
  header.codec = AudioCodec::pcmInt16Interleaved;
  header.sampleRateHz = kSampleRateHz;
  header.channelCount = kChannelCount;
  header.frameCount = kFramesPerPacket;
  // The header always encodes: every field is finite and small.
  return *BinaryAudioWire::serialize(header, Bytes(std::move(block), 0, payloadLength));
}

}  // namespace halvane::sender
