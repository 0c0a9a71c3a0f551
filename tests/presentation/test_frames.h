/*
 * Builds DecodedFrame values for presentation tests, either backed by a newly allocated
 * PixelBuffer or carrying raw BGRA bytes. The buffer builders fill each plane from a per-pixel
 * sampling callback or a constant colour. They then pass the buffer to frameWithBuffer, which
 * copies its size and first-plane stride into the frame before taking ownership.
 * makeBgraBytesFrame instead fills a byte vector with a stride and length chosen by the caller, so
 * tests can describe padded rows or data that is too short.
 */
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <vector>

#include "protocol/media_records.h"
#include "support/bytes.h"
#include "support/pixel_buffer.h"

namespace halvane {

// One 8-bit value per component, as returned by the sampling callbacks; values are written into
// the planes unchanged, with no range conversion.
struct YCbCr {
  std::uint8_t y;
  std::uint8_t cb;
  std::uint8_t cr;
};

// Width, height and stride are read from the buffer before it is moved into the frame, so
// bytesPerRow describes plane 0 only; metadata other than index, width and height keeps the
// DecodedFrame defaults.
inline DecodedFrame frameWithBuffer(std::shared_ptr<PixelBuffer> buffer, PixelFormat format, std::uint64_t index = 1) {
  DecodedFrame frame;
  frame.metadata.frameIndex = index;
  frame.metadata.width = buffer->width();
  frame.metadata.height = buffer->height();
  frame.bytesPerRow = static_cast<std::int64_t>(buffer->plane(0).bytesPerRow);
  frame.pixelFormat = format;
  // Moved last because every line above still dereferences buffer.
  frame.pixelBuffer = std::move(buffer);
  return frame;
}

// A 4:2:0 picture whose luma comes from `luma(x, y)` and whose chroma is sampled at the top-left
// pixel of each 2x2 block.
inline DecodedFrame makeYuv420Frame(int width, int height, PixelBufferFormat layout,
                                    const std::function<YCbCr(int, int)>& sample, std::uint64_t index = 1) {
  auto buffer = PixelBuffer::allocate(layout, width, height);
  const PixelPlane& luma = buffer->plane(0);
  for (int y = 0; y < height; ++y) {
    // Rows are addressed by plane 0's stride, so any padding bytes at the end of a row keep
    // whatever the allocation put there.
    for (int x = 0; x < width; ++x) luma.data[static_cast<std::size_t>(y) * luma.bytesPerRow + x] = sample(x, y).y;
  }
  // The chroma loop runs over plane 1's own dimensions, and each chroma sample takes sample(2x,
  // 2y); with a chroma plane 3 wide, column 2 samples luma column 4.
  for (int y = 0; y < buffer->plane(1).height; ++y) {
    for (int x = 0; x < buffer->plane(1).width; ++x) {
      YCbCr value = sample(x * 2, y * 2);
      // NV12 interleaves Cb and Cr in plane 1, two bytes per chroma sample; every other layout is
      // written as separate Cb and Cr planes 1 and 2.
      if (layout == PixelBufferFormat::nv12) {
        std::uint8_t* row = buffer->plane(1).data + static_cast<std::size_t>(y) * buffer->plane(1).bytesPerRow;
        row[x * 2] = value.cb;
        row[x * 2 + 1] = value.cr;
      } else {
        buffer->plane(1).data[static_cast<std::size_t>(y) * buffer->plane(1).bytesPerRow + x] = value.cb;
        buffer->plane(2).data[static_cast<std::size_t>(y) * buffer->plane(2).bytesPerRow + x] = value.cr;
      }
    }
  }
  return frameWithBuffer(std::move(buffer), PixelFormat::yuv420, index);
}

// The callback ignores its coordinates, so every luma and chroma sample equals value.
inline DecodedFrame makeSolidYuv420Frame(int width, int height, YCbCr value, std::uint64_t index = 1) {
  return makeYuv420Frame(width, height, PixelBufferFormat::nv12, [value](int, int) { return value; }, index);
}

// Packed 4:2:2: each pair of pixels shares the chroma of `sample` at its left pixel.
inline DecodedFrame makeYuv422Frame(int width, int height, PixelBufferFormat layout,
                                    const std::function<YCbCr(int, int)>& sample, std::uint64_t index = 1) {
  auto buffer = PixelBuffer::allocate(layout, width, height);
  const PixelPlane& plane = buffer->plane(0);
  for (int y = 0; y < height; ++y) {
    std::uint8_t* row = plane.data + static_cast<std::size_t>(y) * plane.bytesPerRow;
    // (width + 1) / 2 rounds up, so an odd width still writes a last pair: width 5 gives 3 pairs,
    // and pair 2's right pixel is clamped from column 5 to column 4 by the min below.
    for (int pair = 0; pair < (width + 1) / 2; ++pair) {
      YCbCr left = sample(pair * 2, y);
      YCbCr right = sample(std::min(pair * 2 + 1, width - 1), y);
      // Each pair takes four bytes, so pair 2 starts at byte 8 of the row.
      std::uint8_t* bytes = row + pair * 4;
      // UYVY order is Cb, Y0, Cr, Y1 and any other layout gets Y0, Cb, Y1, Cr; only the left
      // pixel's chroma is stored, and the right pixel contributes luma alone.
      if (layout == PixelBufferFormat::uyvy) {
        bytes[0] = left.cb, bytes[1] = left.y, bytes[2] = left.cr, bytes[3] = right.y;
      } else {
        bytes[0] = left.y, bytes[1] = left.cb, bytes[2] = right.y, bytes[3] = left.cr;
      }
    }
  }
  // The same two-way choice picks the pixel format, so any layout other than uyvy is reported as
  // YUYV.
  return frameWithBuffer(std::move(buffer), layout == PixelBufferFormat::uyvy ? PixelFormat::yuv422UYVY
                                                                                : PixelFormat::yuv422YUYV,
                         index);
}

// A solid BGRA picture carried as bytes with the given stride and byte count.
inline DecodedFrame makeBgraBytesFrame(int width, int height, std::int64_t bytesPerRow, std::size_t byteCount,
                                       std::uint8_t blue, std::uint8_t green, std::uint8_t red) {
  // Zero-filled to byteCount, which may exceed height * bytesPerRow, leaving the padding zero, or
  // fall short of it.
  std::vector<std::uint8_t> bytes(byteCount, 0);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      std::size_t at = static_cast<std::size_t>(y) * static_cast<std::size_t>(bytesPerRow) + static_cast<std::size_t>(x) * 4;
      // Pixels that would end past byteCount are skipped; with height 2, width 2, bytesPerRow 8
      // and byteCount 12, pixel (0,1) at byte 8 is written but pixel (1,1) at byte 12 is not.
      if (at + 4 > bytes.size()) continue;
      bytes[at] = blue, bytes[at + 1] = green, bytes[at + 2] = red, bytes[at + 3] = 255;
    }
  }
  // Built by hand instead of through frameWithBuffer: pixelData holds a copy of the bytes, no
  // pixelBuffer is set and the index is fixed at 1.
  DecodedFrame frame;
  frame.metadata.frameIndex = 1;
  frame.metadata.width = width;
  frame.metadata.height = height;
  frame.bytesPerRow = bytesPerRow;
  frame.pixelFormat = PixelFormat::bgra8;
  frame.pixelData = Bytes::copyOf(bytes.data(), bytes.size());
  return frame;
}

inline DecodedFrame makeSolidBgraBufferFrame(int width, int height, std::uint8_t blue, std::uint8_t green,
                                             std::uint8_t red, std::uint64_t index = 1) {
  // Only width * 4 bytes of each row are written at the plane's stride, with alpha always 255.
  auto buffer = PixelBuffer::allocate(PixelBufferFormat::bgra, width, height);
  const PixelPlane& plane = buffer->plane(0);
  for (int y = 0; y < height; ++y) {
    std::uint8_t* row = plane.data + static_cast<std::size_t>(y) * plane.bytesPerRow;
    for (int x = 0; x < width; ++x) row[x * 4] = blue, row[x * 4 + 1] = green, row[x * 4 + 2] = red, row[x * 4 + 3] = 255;
  }
  return frameWithBuffer(std::move(buffer), PixelFormat::bgra8, index);
}

}  // namespace halvane
