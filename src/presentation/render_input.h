#pragma once

#include <QOpenGLExtraFunctions>
#include <array>
#include <cstdint>

namespace halvane {

enum class YUV422Ordering : std::uint32_t {
  uyvy = 0,  // Cb Y0 Cr Y1
  yuyv = 1,  // Y0 Cb Y1 Cr
};

// What one draw shows. The kind selects the program; width and height are those of the first
// texture (luma, packed or colour).
struct RenderInput {
  enum class Kind { ycbcr, yuv422, bgra };

  Kind kind = Kind::bgra;
  // ycbcr: luma and interleaved chroma, or luma, Cb and Cr; yuv422 and bgra: one texture.
  std::array<GLuint, 3> textures{};
  int textureCount = 1;
  int width = 0;
  int height = 0;
  YUV422Ordering ordering = YUV422Ordering::uyvy;
};

}  // namespace halvane
