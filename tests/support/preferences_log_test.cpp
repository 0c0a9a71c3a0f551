/*
 * Covers three support pieces. A preferences value read through the wrong typed getter reads as
 * absent. A log observer receives each line whole while four threads log at once.
 * PixelBuffer::allocate gives each pixel format its expected number of planes, row strides and
 * heights.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

#include "support/log.h"
#include "support/pixel_buffer.h"
#include "support/preferences.h"

namespace halvane {
namespace {

TEST(InMemoryPreferences, TypedReadsOfAnotherTypeReadAsAbsent) {
  InMemoryPreferences preferences;
  preferences.setValue("receiver.cursorPredictionStrength", 0.5);
  preferences.setValue("receiver.enableCursorPrediction", false);
  EXPECT_EQ(preferences.doubleValue("receiver.cursorPredictionStrength"), 0.5);
  EXPECT_EQ(preferences.boolValue("receiver.enableCursorPrediction"), false);
  // A stored double read through boolValue comes back empty, not converted to a bool.
  EXPECT_FALSE(preferences.boolValue("receiver.cursorPredictionStrength"));
  EXPECT_FALSE(preferences.stringValue("missing"));
  preferences.removeValue("receiver.enableCursorPrediction");
  EXPECT_FALSE(preferences.value("receiver.enableCursorPrediction"));
}

TEST(Log, ObserverSeesWholeLinesFromEveryThread) {
  std::mutex mutex;
  std::vector<std::string> lines;
  // The observer is called from the four logging threads, so it guards the vector with its own
  // mutex.
  setLogObserver([&](const std::string& line) {
    std::lock_guard lock(mutex);
    lines.push_back(line);
  });
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 25; ++i) logLine("[Receiver]", "thread " + std::to_string(t));
    });
  }
  for (auto& thread : threads) thread.join();
  // Cleared before the captured locals go out of scope.
  setLogObserver(nullptr);
  // 4 threads times 25 lines gives 100. rfind at position 0 tests for a prefix, so each line must
  // begin with the tag, one space and the message, none split or interleaved.
  ASSERT_EQ(lines.size(), 100u);
  for (const auto& line : lines) EXPECT_EQ(line.rfind("[Receiver] thread ", 0), 0u) << line;
}

TEST(PixelBuffer, AllocatedPlanesMatchTheirFormat) {
  struct Case {
    PixelBufferFormat format;
    std::vector<std::size_t> strides;
    std::vector<int> heights;
  };
  // For a 4x2 image: bgra is 4 bytes per pixel, 16 per row. nv12 has a full luma plane and one
  // interleaved chroma plane of half height. i420 has luma plus two chroma planes of 2 bytes by 1
  // row. uyvy is 2 bytes per pixel, 8 per row.
  const Case cases[] = {
      {PixelBufferFormat::bgra, {16}, {2}},
      {PixelBufferFormat::nv12, {4, 4}, {2, 1}},
      {PixelBufferFormat::i420, {4, 2, 2}, {2, 1, 1}},
      {PixelBufferFormat::uyvy, {8}, {2}},
  };
  for (const auto& c : cases) {
    auto buffer = PixelBuffer::allocate(c.format, 4, 2);
    ASSERT_EQ(buffer->planes().size(), c.strides.size());
    for (std::size_t i = 0; i < c.strides.size(); ++i) {
      EXPECT_EQ(buffer->plane(i).bytesPerRow, c.strides[i]);
      EXPECT_EQ(buffer->plane(i).height, c.heights[i]);
    }
  }
}

}  // namespace
}  // namespace halvane
