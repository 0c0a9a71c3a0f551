/*
 * Drives the SDL audio output and the playback service against SDL's disk driver, so that the
 * bytes reaching the device can be read back from a temporary file and compared with what was
 * played. Each test points the driver at a fresh file in SetUp. It then plays or schedules
 * non-silent buffers and polls until nothing is queued or a buffer is reported consumed. Last, it
 * destroys the service or output so the driver finishes the file before it is read. Comparisons
 * drop zero bytes, because the device pads with silence.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "session/audio_output_sdl.h"
#include "session/audio_playback_service.h"
#include "support/main_thread.h"

namespace halvane {
namespace {

using namespace std::chrono_literals;

// Sample bytes without a single zero byte, so that the silence the device writes around them (all
// zero bytes) can be told apart from them.
Bytes nonSilentPattern(std::size_t size, std::uint8_t seed) {
  std::vector<std::uint8_t> bytes(size);
  // The modulo keeps every byte in 1..255. With seed 40, byte 0 is 41 and byte 1 is 48.
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(1 + (seed + i * 7) % 255);
  return Bytes::copyOf(bytes);
}

// The SDL disk driver writes every device buffer to a file instead of a sound card.
class SdlDiskAudioTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char path[] = "/tmp/halvane-audio-XXXXXX";
    // mkstemp creates the file under a unique name. Only the path is needed, since the driver
    // opens the file itself through the environment set below.
    const int descriptor = ::mkstemp(path);
    ASSERT_GE(descriptor, 0);
    ::close(descriptor);
    outputPath = path;
    ::setenv("SDL_AUDIODRIVER", "disk", 1);
    ::setenv("SDL_DISKAUDIOFILE", outputPath.c_str(), 1);
  }

  // Runs even when an assertion failed, so no temporary file is left behind.
  void TearDown() override { ::unlink(outputPath.c_str()); }

  // What reached the device, without the silence between and around the buffers.
  std::vector<std::uint8_t> nonSilentOutput() const {
    std::ifstream file(outputPath, std::ios::binary);
    std::vector<std::uint8_t> bytes;
    for (std::istreambuf_iterator<char> it(file), end; it != end; ++it) {
      // Zero bytes are dropped. The played patterns never contain zero, so the result equals the
      // played bytes only if nothing was lost, repeated or reordered.
      if (*it != 0) bytes.push_back(static_cast<std::uint8_t>(*it));
    }
    return bytes;
  }

  static bool waitUntil(const std::function<bool()>& condition) {
    // Polls every 5 ms for up to 60 s. On timeout it returns false, so the ASSERT fails instead of
    // hanging the run.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline) {
      if (condition()) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }

  static std::vector<std::uint8_t> concatenated(const std::vector<Bytes>& buffers) {
    std::vector<std::uint8_t> bytes;
    for (const Bytes& buffer : buffers) bytes.insert(bytes.end(), buffer.span().begin(), buffer.span().end());
    return bytes;
  }

  std::string outputPath;
};

TEST_F(SdlDiskAudioTest, ThreeFramesReachTheDeviceByteForByteInOrder) {
  ManualMainThread mainThread;
  auto service = AudioPlaybackService::create(mainThread);
  service->prepare();
  ASSERT_TRUE(service->isPrepared());

  // Sizes that do not line up with the 480-frame device buffer, so frames share device buffers.
  const std::vector<std::int64_t> frameCounts = {480, 700, 333};
  std::vector<Bytes> frames;
  for (std::size_t i = 0; i < frameCounts.size(); ++i) {
    BinaryAudioHeader header;
    header.frameCount = frameCounts[i];
    // The seeds are 0, 40 and 80, and the sizes 1920, 2800 and 1332 bytes, so each frame's bytes
    // differ from its neighbours'.
    frames.push_back(nonSilentPattern(static_cast<std::size_t>(frameCounts[i]) * 4, static_cast<std::uint8_t>(40 * i)));
    service->play(header, frames.back());
  }
  ASSERT_TRUE(waitUntil([&] {
    // This test thread stands in for the main thread, so it drains the posted work on every poll
    // while it waits.
    mainThread.drain();
    return service->queuedBufferCount() == 0;
  }));

  // Closing the device lets the driver finish writing its last buffer.
  service.reset();
  EXPECT_EQ(nonSilentOutput(), concatenated(frames));
}

TEST_F(SdlDiskAudioTest, StopDiscardsScheduledBuffersWithoutReportingThem) {
  std::vector<int> consumed;
  std::mutex consumedMutex;
  const auto reportAs = [&](int id) {
    return [&consumed, &consumedMutex, id] {
      std::lock_guard lock(consumedMutex);
      consumed.push_back(id);
    };
  };
  const Bytes kept = nonSilentPattern(960 * 4, 99);
  {
    SdlAudioOutput output;
    std::string failure;
    ASSERT_TRUE(output.open(failure)) << failure;
    EXPECT_FALSE(output.isRunning()) << "a device opens paused";
    for (int id = 1; id <= 3; ++id) output.schedule(nonSilentPattern(480 * 4, static_cast<std::uint8_t>(id)), reportAs(id));
    // The three buffers were scheduled while the device was still paused. Stopping before start
    // discards them, so their handlers never run.
    output.stop();
    output.schedule(kept, reportAs(4));
    output.start();
    EXPECT_TRUE(output.isRunning());
    ASSERT_TRUE(waitUntil([&] {
      std::lock_guard lock(consumedMutex);
      return !consumed.empty();
    }));
  }
  // Only buffer 4 was reported, and the check comes after the output was destroyed at the end of
  // the block.
  EXPECT_EQ(consumed, std::vector<int>{4});
  EXPECT_EQ(nonSilentOutput(), concatenated({kept}));
}

TEST_F(SdlDiskAudioTest, MissingDriverDropsFramesAndTheNextPrepareFindsTheDevice) {
  ::setenv("SDL_AUDIODRIVER", "halvane-no-such-driver", 1);
  ManualMainThread mainThread;
  auto service = AudioPlaybackService::create(mainThread);
  BinaryAudioHeader header;
  header.frameCount = 480;
  service->play(header, nonSilentPattern(1'920, 5));
  EXPECT_FALSE(service->isPrepared());
  EXPECT_EQ(service->queuedBufferCount(), 0);

  ::setenv("SDL_AUDIODRIVER", "disk", 1);
  // With the disk driver restored, an explicit prepare succeeds. The earlier failure does not
  // stick.
  service->prepare();
  ASSERT_TRUE(service->isPrepared());
  const Bytes played = nonSilentPattern(1'920, 6);
  service->play(header, played);
  ASSERT_TRUE(waitUntil([&] {
    mainThread.drain();
    return service->queuedBufferCount() == 0;
  }));
  service.reset();
  // Only the second frame's bytes reach the file.
  EXPECT_EQ(nonSilentOutput(), concatenated({played}));
}

}  // namespace
}  // namespace halvane
