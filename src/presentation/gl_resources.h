#pragma once

#include <QOpenGLExtraFunctions>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace halvane {

// A texture that keeps its storage while frames of one size and format follow each other; it is
// reallocated only when either changes.
struct PlaneTexture {
  GLuint id = 0;
  int width = 0;
  int height = 0;
  GLenum internalFormat = 0;
};

// How one plane of a picture maps onto a texture.
struct PlaneUploadFormat {
  GLenum internalFormat;
  GLenum format;
  int bytesPerTexel;
};

inline constexpr PlaneUploadFormat kLumaUpload{GL_R8, GL_RED, 1};
inline constexpr PlaneUploadFormat kInterleavedChromaUpload{GL_RG8, GL_RG, 2};
inline constexpr PlaneUploadFormat kPackedYUV422Upload{GL_RG8, GL_RG, 2};
inline constexpr PlaneUploadFormat kBGRAUpload{GL_RGBA8, GL_BGRA, 4};

// Makes `texture` width x height of the format's internal format, allocating only on a change.
void ensureTextureStorage(QOpenGLExtraFunctions& gl, PlaneTexture& texture, GLenum internalFormat, int width,
                          int height);

// Uploads rows of `bytesPerRow` bytes straight from the caller's memory: the stride goes to
// GL_UNPACK_ROW_LENGTH, so nothing is repacked on the CPU (a stride that is not a whole number of
// texels is uploaded row by row).
void uploadPlane(QOpenGLExtraFunctions& gl, PlaneTexture& texture, const PlaneUploadFormat& format,
                 const std::uint8_t* data, std::size_t bytesPerRow, int width, int height);

void releaseTexture(QOpenGLExtraFunctions& gl, PlaneTexture& texture);

// Three slots used in turn, each holding up to three plane textures, so a texture that the GPU may
// still read for an earlier frame is not overwritten by the next one.
class TextureRing {
 public:
  static constexpr std::size_t slotCount = 3;
  using Slot = std::array<PlaneTexture, 3>;

  Slot& currentSlot() { return slots_[slot_]; }
  void advance() { slot_ = (slot_ + 1) % slotCount; }
  std::size_t slotIndex() const { return slot_; }
  void release(QOpenGLExtraFunctions& gl);

 private:
  std::array<Slot, slotCount> slots_{};
  std::size_t slot_ = 0;
};

// Compiles and links one program; on failure returns 0 and describes the error.
GLuint buildProgram(QOpenGLExtraFunctions& gl, const std::string& vertexSource, const std::string& fragmentSource,
                    std::string& error);

}  // namespace halvane
