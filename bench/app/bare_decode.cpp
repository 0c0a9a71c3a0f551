// Decodes an H.264 Annex B file, as `halvane-send --save-stream` writes it, frame by frame through
// DecoderService and prints one line per frame: index and decode time in nanoseconds. Ends with the
// process's CPU seconds.
//
// Without a frame rate the frames are decoded back to back, with the processor's caches warm from
// the frame before. With one, each frame is decoded at its time slot, as frames arriving at that
// rate would be: the decoder then starts every frame after an idle gap, as a receiver's does.

#include <sys/resource.h>
#include <time.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "session/decoder_service.h"
#include "support/clock.h"

namespace {

using halvane::Bytes;

struct AccessUnit {
  std::optional<Bytes> sps;
  std::optional<Bytes> pps;
  std::vector<std::uint8_t> payload;  // 4-byte length-prefixed slices
  bool isKeyFrame = false;
  bool hasSlice = false;
};

std::vector<std::pair<const std::uint8_t*, std::size_t>> splitUnits(const std::vector<std::uint8_t>& data) {
  std::vector<std::pair<const std::uint8_t*, std::size_t>> units;
  std::size_t begin = 0;
  bool inUnit = false;
  for (std::size_t position = 0; position + 4 <= data.size(); ++position) {
    if (data[position] == 0 && data[position + 1] == 0 && data[position + 2] == 0 && data[position + 3] == 1) {
      if (inUnit) units.emplace_back(data.data() + begin, position - begin);
      begin = position + 4;
      inUnit = true;
      position += 3;
    }
  }
  if (inUnit && begin < data.size()) units.emplace_back(data.data() + begin, data.size() - begin);
  return units;
}

std::vector<AccessUnit> accessUnits(const std::vector<std::uint8_t>& data) {
  std::vector<AccessUnit> frames;
  AccessUnit current;
  const auto finish = [&] {
    if (current.hasSlice) frames.push_back(std::move(current));
    current = AccessUnit();
  };
  for (const auto& [unit, size] : splitUnits(data)) {
    if (size == 0) continue;
    const int type = unit[0] & 0x1F;
    const bool isSlice = type == 1 || type == 5;
    // A slice that starts at macroblock 0, or a parameter set after slices, opens a new frame.
    const bool firstSliceOfPicture = isSlice && size > 1 && (unit[1] & 0x80) != 0;
    if (current.hasSlice && (firstSliceOfPicture || type == 7 || type == 8 || type == 9)) finish();
    if (type == 7) current.sps = Bytes::copyOf(unit, size);
    if (type == 8) current.pps = Bytes::copyOf(unit, size);
    if (isSlice) {
      const auto length = static_cast<std::uint32_t>(size);
      current.payload.insert(current.payload.end(),
                             {static_cast<std::uint8_t>(length >> 24), static_cast<std::uint8_t>(length >> 16),
                              static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)});
      current.payload.insert(current.payload.end(), unit, unit + size);
      current.hasSlice = true;
      current.isKeyFrame = current.isKeyFrame || type == 5;
    }
  }
  finish();
  return frames;
}

double cpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void sleepUntil(std::uint64_t monotonicNanoseconds) {
  const timespec deadline{static_cast<time_t>(monotonicNanoseconds / 1'000'000'000),
                          static_cast<long>(monotonicNanoseconds % 1'000'000'000)};
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 && argc != 5) {
    std::fprintf(stderr, "usage: %s STREAM.h264 WIDTH HEIGHT [FRAMES_PER_SECOND]\n", argv[0]);
    return 2;
  }
  std::ifstream file(argv[1], std::ios::binary);
  const std::vector<std::uint8_t> data((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  const std::int64_t width = std::stoll(argv[2]);
  const std::int64_t height = std::stoll(argv[3]);
  const std::uint64_t framesPerSecond = argc == 5 ? std::stoull(argv[4]) : 0;
  if (argc == 5 && framesPerSecond == 0) {
    std::fprintf(stderr, "%s: FRAMES_PER_SECOND must be at least 1\n", argv[0]);
    return 2;
  }
  const std::uint64_t framePeriod = framesPerSecond > 0 ? 1'000'000'000ULL / framesPerSecond : 0;

  const std::vector<AccessUnit> frames = accessUnits(data);
  halvane::DecoderService decoder(halvane::HardwareDecodeMode::none);
  const double cpuBefore = cpuSeconds();
  const std::uint64_t firstSlot = halvane::monotonicNanoseconds();
  std::uint64_t index = 0;
  std::uint64_t decoded = 0;
  for (const AccessUnit& unit : frames) {
    halvane::EncodedFrame frame;
    frame.metadata = {index, index * 16'666'667, std::nullopt, width, height, unit.isKeyFrame};
    frame.codec = halvane::VideoCodec::h264AVCC;
    frame.payload = Bytes::copyOf(unit.payload.data(), unit.payload.size());
    frame.isKeyFrame = unit.isKeyFrame;
    frame.targetFramesPerSecond = 60;
    frame.h264SPS = unit.sps;
    frame.h264PPS = unit.pps;
    if (framePeriod > 0) sleepUntil(firstSlot + index * framePeriod);
    const std::uint64_t start = halvane::monotonicNanoseconds();
    const halvane::DecodedFrame picture = decoder.decodeEncodedFrame(frame);
    const std::uint64_t end = halvane::monotonicNanoseconds();
    if (picture.pixelBuffer || picture.pixelData) ++decoded;
    std::printf("%llu %llu\n", static_cast<unsigned long long>(index), static_cast<unsigned long long>(end - start));
    ++index;
  }
  std::printf("# frames %llu decoded %llu cpuSeconds %.6f\n", static_cast<unsigned long long>(index),
              static_cast<unsigned long long>(decoded), cpuSeconds() - cpuBefore);
  return 0;
}
