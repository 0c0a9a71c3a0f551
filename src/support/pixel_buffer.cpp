/*
 * Builds a picture whose planes sit back to back in one zero-filled allocation. Each plane is
 * sized from the format's subsampling, and the PixelBuffer's owner keeps the storage alive.
 */
#include "support/pixel_buffer.h"

namespace halvane {

PixelBuffer::PixelBuffer(PixelBufferFormat format, int width, int height, std::vector<PixelPlane> planes,
                         std::shared_ptr<const void> owner)
    : format_(format), width_(width), height_(height), planes_(std::move(planes)), owner_(std::move(owner)) {}

std::shared_ptr<PixelBuffer> PixelBuffer::allocate(PixelBufferFormat format, int width, int height) {
  // Chroma sizes round up, so odd sizes still cover the last column and row: width 5 and height 3
  // give 3 by 2.
  const int chromaWidth = (width + 1) / 2;
  const int chromaHeight = (height + 1) / 2;
  std::vector<PixelPlane> planes;
  switch (format) {
    case PixelBufferFormat::bgra:
      planes.push_back({nullptr, static_cast<std::size_t>(width) * 4, width, height});
      break;
    case PixelBufferFormat::nv12:
      planes.push_back({nullptr, static_cast<std::size_t>(width), width, height});
      planes.push_back({nullptr, static_cast<std::size_t>(chromaWidth) * 2, chromaWidth, chromaHeight});
      break;
    case PixelBufferFormat::i420:
      planes.push_back({nullptr, static_cast<std::size_t>(width), width, height});
      planes.push_back({nullptr, static_cast<std::size_t>(chromaWidth), chromaWidth, chromaHeight});
      planes.push_back({nullptr, static_cast<std::size_t>(chromaWidth), chromaWidth, chromaHeight});
      break;
    case PixelBufferFormat::uyvy:
    case PixelBufferFormat::yuyv:
      // Packed 4:2:2 counts one sample per pixel pair at four bytes each: width 5 makes 3 pairs
      // and 12 bytes a row.
      planes.push_back({nullptr, static_cast<std::size_t>(chromaWidth) * 4, chromaWidth, height});
      break;
  }
  std::size_t total = 0;
  // For nv12 at 5 by 3, luma takes 5 × 3 = 15 bytes and chroma 6 × 2 = 12 bytes, so 27 bytes in
  // all.
  for (const auto& plane : planes) total += plane.bytesPerRow * static_cast<std::size_t>(plane.height);
  auto storage = std::shared_ptr<std::uint8_t[]>(new std::uint8_t[total]());
  std::size_t offset = 0;
  for (auto& plane : planes) {
    plane.data = storage.get() + offset;
    offset += plane.bytesPerRow * static_cast<std::size_t>(plane.height);
  }
  return std::make_shared<PixelBuffer>(format, width, height, std::move(planes), std::move(storage));
}

}  // namespace halvane
