/*
 * Draws a synthetic BGRA picture for each frame index: eight colour bars that scroll by four
 * pixels per frame, a square that bounces off the edges, and the frame index as white
 * seven-segment digits on a black box. Each step depends only on the frame index and the picture
 * size, so the same index always gives the same pixels. All shapes go through fillRect, which
 * clips them to the picture, so callers may place them partly outside it.
 */
#include "test_pattern_source.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

namespace halvane::sender {

namespace {

struct Colour {
  std::uint8_t blue, green, red;
};

// Each entry is stored blue, green, red, the byte order fillRect writes.
constexpr std::array<Colour, 8> kBars = {{
    {235, 235, 235}, {16, 235, 235}, {235, 235, 16}, {16, 235, 16},
    {235, 16, 235},  {16, 16, 235},  {235, 16, 16},  {16, 16, 16},
}};

void fillRect(BgraPicture& picture, int left, int top, int width, int height, Colour colour) {
  // Clipping example: left -3 and width 10 give x0 0 and x1 7, so seven columns are drawn.
  const int x0 = std::max(left, 0);
  const int y0 = std::max(top, 0);
  const int x1 = std::min(left + width, picture.width);
  const int y1 = std::min(top + height, picture.height);
  for (int y = y0; y < y1; ++y) {
    std::uint8_t* pixel = picture.pixels.data() + static_cast<std::size_t>(y) * picture.bytesPerRow() + x0 * 4;
    for (int x = x0; x < x1; ++x, pixel += 4) {
      pixel[0] = colour.blue;
      pixel[1] = colour.green;
      pixel[2] = colour.red;
      pixel[3] = 255;
    }
  }
}

// Segments a to g, clockwise from the top, g in the middle.
constexpr std::array<std::uint8_t, 10> kDigitSegments = {0x3F, 0x06, 0x5B, 0x4F, 0x66, 0x6D, 0x7D, 0x07, 0x7F, 0x6F};

void drawDigit(BgraPicture& picture, int digit, int left, int top, int height, Colour colour) {
  // For a height of 40, a digit is 20 wide with 4-pixel strokes, and the right-hand and left-hand
  // segments split at row 20.
  const int width = height / 2;
  const int stroke = std::max(height / 10, 1);
  const int half = height / 2;
  const std::uint8_t segments = kDigitSegments[static_cast<std::size_t>(digit)];
  struct Segment {
    int x, y, w, h;
  };
  const std::array<Segment, 7> rects = {{
      {0, 0, width, stroke},
      {width - stroke, 0, stroke, half},
      {width - stroke, half, stroke, height - half},
      {0, height - stroke, width, stroke},
      {0, half, stroke, height - half},
      {0, 0, stroke, half},
      {0, half - stroke / 2, width, stroke},
  }};
  for (std::size_t segment = 0; segment < rects.size(); ++segment) {
    // Bit n of the mask lights rects[n]. For digit 1 the mask is 0x06, so only bits 1 and 2 are
    // set: the two right-hand segments.
    if ((segments >> segment) & 1) {
      const Segment& rect = rects[segment];
      fillRect(picture, left + rect.x, top + rect.y, rect.w, rect.h, colour);
    }
  }
}

}  // namespace

void drawCounter(BgraPicture& picture, std::uint64_t value, int x, int y, int digitHeight) {
  const std::string digits = std::to_string(value);
  // The advance is a digit's width plus a gap of a sixth of its height. For height 60 it is 30 +
  // 10 = 40 with a margin of 7, so "123" gets a black box 127 wide and 74 tall.
  const int advance = digitHeight / 2 + std::max(digitHeight / 6, 1);
  const int margin = std::max(digitHeight / 8, 1);
  fillRect(picture, x - margin, y - margin, static_cast<int>(digits.size()) * advance + margin, digitHeight + 2 * margin,
           {0, 0, 0});
  int left = x;
  for (const char digit : digits) {
    // std::to_string yields only the characters '0' to '9', so subtracting '0' stays within the
    // segment table.
    drawDigit(picture, digit - '0', left, y, digitHeight, {255, 255, 255});
    left += advance;
  }
}

TestPatternSource::TestPatternSource(int width, int height) : width_(width), height_(height) {}

bool TestPatternSource::nextPicture(std::uint64_t frameIndex, BgraPicture& picture) {
  picture.width = width_;
  picture.height = height_;
  picture.pixels.resize(static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_) * 4);

  // barWidth is at least 1, so the division below always has a non-zero divisor. For a width of
  // 100, barWidth is 12, and columns 96 to 99 give bar 8, which the modulo wraps back to bar 0.
  const int barWidth = std::max(width_ / static_cast<int>(kBars.size()), 1);
  const int scroll = static_cast<int>((frameIndex * 4) % static_cast<std::uint64_t>(width_));
  std::uint8_t* firstRow = picture.pixels.data();
  for (int x = 0; x < width_; ++x) {
    const int bar = ((x + scroll) % width_) / barWidth % static_cast<int>(kBars.size());
    const Colour colour = kBars[static_cast<std::size_t>(bar)];
    std::uint8_t* pixel = firstRow + x * 4;
    pixel[0] = colour.blue;
    pixel[1] = colour.green;
    pixel[2] = colour.red;
    pixel[3] = 255;
  }
  const std::size_t rowBytes = static_cast<std::size_t>(picture.bytesPerRow());
  // The bars are vertical, so only the first row is computed and then copied to every other row.
  for (int y = 1; y < height_; ++y) std::memcpy(firstRow + rowBytes * static_cast<std::size_t>(y), firstRow, rowBytes);

  const int side = std::max(std::min(width_, height_) / 6, 4);
  // Returns a triangle wave between 0 and span. For span 100 and step 130, the period is 200 and
  // the phase is 130, giving 70 on the way back.
  const auto travel = [](std::uint64_t step, int span) {
    if (span <= 0) return 0;
    const auto period = static_cast<std::uint64_t>(span) * 2;
    const auto phase = static_cast<int>(step % period);
    return phase < span ? phase : 2 * span - phase;
  };
  // The square moves 7 pixels per frame across and 5 down, bouncing within the picture minus its
  // own side.
  fillRect(picture, travel(frameIndex * 7, width_ - side), travel(frameIndex * 5, height_ - side), side, side,
           {40, 140, 255});

  const int digitHeight = std::max(height_ / 8, 10);
  // Placing the counter a quarter digit in from the corner keeps its margin of an eighth of the
  // height inside the picture.
  drawCounter(picture, frameIndex, digitHeight / 4, digitHeight / 4, digitHeight);
  return true;
}

}  // namespace halvane::sender
