#pragma once

#include <cstdint>
#include <vector>

namespace halvane::sender {

// One picture in 8-bit blue, green, red, alpha, rows packed without padding.
struct BgraPicture {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;

  int bytesPerRow() const { return width * 4; }
};

class VideoSource {
 public:
  virtual ~VideoSource() = default;
  virtual int width() const = 0;
  virtual int height() const = 0;
  // Fills `picture` with the picture for the given frame; false when no picture can be had.
  virtual bool nextPicture(std::uint64_t frameIndex, BgraPicture& picture) = 0;
};

}  // namespace halvane::sender
