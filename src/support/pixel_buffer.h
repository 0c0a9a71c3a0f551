#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace halvane {

// How a picture's planes are laid out in memory.
enum class PixelBufferFormat {
  bgra,  // one plane, 4 bytes a pixel: blue, green, red, alpha
  nv12,  // luma plane, then one plane of interleaved Cb/Cr at half width and half height
  i420,  // luma plane, then a Cb and a Cr plane at half width and half height
  uyvy,  // one plane, 4:2:2 packed U Y0 V Y1
  yuyv,  // one plane, 4:2:2 packed Y0 U Y1 V
};

struct PixelPlane {
  std::uint8_t* data = nullptr;
  std::size_t bytesPerRow = 0;
  int width = 0;   // in samples of this plane (a Cb/Cr pair counts once)
  int height = 0;  // in rows
};

// A reference-counted picture. The planes point into memory kept alive by the owner (a decoder's
// frame, a capture driver's buffer, or storage of its own); the pixels are never copied when the
// picture is passed along.
class PixelBuffer {
 public:
  PixelBuffer(PixelBufferFormat format, int width, int height, std::vector<PixelPlane> planes,
              std::shared_ptr<const void> owner);

  // A picture with tightly packed planes in storage of its own (even width and height for the
  // subsampled formats).
  static std::shared_ptr<PixelBuffer> allocate(PixelBufferFormat format, int width, int height);

  PixelBufferFormat format() const { return format_; }
  int width() const { return width_; }
  int height() const { return height_; }
  const std::vector<PixelPlane>& planes() const { return planes_; }
  const PixelPlane& plane(std::size_t index) const { return planes_.at(index); }

 private:
  PixelBufferFormat format_;
  int width_;
  int height_;
  std::vector<PixelPlane> planes_;
  std::shared_ptr<const void> owner_;
};

using PixelBufferRef = std::shared_ptr<const PixelBuffer>;

}  // namespace halvane
