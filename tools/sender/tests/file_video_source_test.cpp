/*
 * Tests FileVideoSource against an H.264 elementary stream the test writes itself with
 * VideoProducer and CodedStreamFile. It covers opening at the file's own size, looping past the
 * end, scaling to a requested size, and the error for a file that holds no video.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <unistd.h>

#include "coded_stream_file.h"
#include "file_video_source.h"
#include "video_producer.h"

namespace halvane::sender {
namespace {

// An H.264 elementary stream of `count` coded test-pattern pictures, as libavformat reads it.
std::string writeElementaryStream(int count) {
  // A small, short stream keeps the test file and the encode quick.
  SenderOptions options;
  options.width = 160;
  options.height = 96;
  options.framesPerSecond = 30;
  options.bitrateBitsPerSecond = 300'000;
  // create returns a variant; the test assumes the producer alternative.
  auto producer = std::move(std::get<std::unique_ptr<VideoProducer>>(VideoProducer::create(options)));
  const std::string path = ::testing::TempDir() + "sender_file_source_" + std::to_string(::getpid()) + ".h264";
  CodedStreamFile file(path);
  int written = 0;
  // produce may return no frames for some indices, so up to 16 extra indices are tried until count
  // frames are written. Its second argument is true only for index 0.
  for (std::uint64_t index = 0; written < count && index < static_cast<std::uint64_t>(count) + 16; ++index) {
    for (const auto& frame : producer->produce(index, index == 0)) {
      file.write(frame);
      ++written;
    }
  }
  return path;
}

TEST(FileVideoSource, PlaysTheFileInALoopAtItsOwnOrAGivenSize) {
  const std::string path = writeElementaryStream(5);
  {
    auto opened = FileVideoSource::open(path, std::nullopt, std::nullopt);
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<FileVideoSource>>(opened));
    auto& source = *std::get<std::unique_ptr<FileVideoSource>>(opened);
    EXPECT_EQ(source.width(), 160);
    EXPECT_EQ(source.height(), 96);
    BgraPicture picture;
    // Twice through the five pictures and then some: the file starts over at its end.
    for (std::uint64_t index = 0; index < 12; ++index) {
      ASSERT_TRUE(source.nextPicture(index, picture)) << index;
      EXPECT_EQ(picture.pixels.size(), 160u * 96u * 4u);
      // Byte 3 is the alpha of the first BGRA pixel, which must be opaque.
      EXPECT_EQ(picture.pixels[3], 255);
    }
  }
  {
    // Explicit width and height make the source scale every picture to 64 by 48.
    auto opened = FileVideoSource::open(path, 64, 48);
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<FileVideoSource>>(opened));
    auto& source = *std::get<std::unique_ptr<FileVideoSource>>(opened);
    BgraPicture picture;
    ASSERT_TRUE(source.nextPicture(0, picture));
    EXPECT_EQ(picture.width, 64);
    EXPECT_EQ(picture.height, 48);
    EXPECT_EQ(picture.pixels.size(), 64u * 48u * 4u);
  }
  std::remove(path.c_str());
}

TEST(FileVideoSource, NotAVideoFileIsAClearError) {
  const std::string path = ::testing::TempDir() + "sender_not_video_" + std::to_string(::getpid()) + ".txt";
  // The temporary stream writes the text and closes at the end of the statement, before open reads
  // the file.
  std::ofstream(path) << "no pictures in here\n";
  auto opened = FileVideoSource::open(path, std::nullopt, std::nullopt);
  ASSERT_TRUE(std::holds_alternative<FileVideoSource::OpenError>(opened));
  // The error message must name the file that failed.
  EXPECT_NE(std::get<FileVideoSource::OpenError>(opened).message.find(path), std::string::npos);
  std::remove(path.c_str());
}

}  // namespace
}  // namespace halvane::sender
