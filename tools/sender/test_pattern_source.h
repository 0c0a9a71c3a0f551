#pragma once

#include "video_source.h"

namespace halvane::sender {

// Colour bars that scroll sideways, a square that bounces across them, and the frame index drawn
// as large seven-segment digits in the top-left corner: motion for the encoder and a counter that
// can be read off the receiver's screen.
class TestPatternSource : public VideoSource {
 public:
  TestPatternSource(int width, int height);

  int width() const override { return width_; }
  int height() const override { return height_; }
  bool nextPicture(std::uint64_t frameIndex, BgraPicture& picture) override;

 private:
  int width_;
  int height_;
};

// Draws `value` in decimal with its top-left corner at (x, y); each digit is `digitHeight` tall.
// Parts outside the picture are clipped.
void drawCounter(BgraPicture& picture, std::uint64_t value, int x, int y, int digitHeight);

}  // namespace halvane::sender
