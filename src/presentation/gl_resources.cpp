/*
 * Wraps the OpenGL calls for picture planes and shader programs. ensureTextureStorage keeps a
 * texture bound and allocated at a given size and format, and uploadPlane builds on it to copy one
 * plane from memory with its row stride. TextureRing rotates three sets of plane textures so
 * consecutive frames write to different textures. buildProgram compiles both shader stages and
 * links them, turning any failure into a 0 id with a message. Every function expects the context
 * behind `gl` to be current.
 */
#include "presentation/gl_resources.h"

#include <vector>

namespace halvane {
namespace {

GLenum allocationFormat(GLenum internalFormat) {
  // Allocation with no data still needs a client format whose channel count fits the internal
  // format: one channel for R8, two for RG8, and RGBA otherwise.
  switch (internalFormat) {
    case GL_R8: return GL_RED;
    case GL_RG8: return GL_RG;
    default: return GL_RGBA;
  }
}

GLuint compileShader(QOpenGLExtraFunctions& gl, GLenum stage, const std::string& source, std::string& error) {
  GLuint shader = gl.glCreateShader(stage);
  const char* text = source.c_str();
  gl.glShaderSource(shader, 1, &text, nullptr);
  gl.glCompileShader(shader);
  GLint compiled = GL_FALSE;
  gl.glGetShaderiv(shader, GL_COMPILE_STATUS, &compiled);
  if (compiled == GL_TRUE) return shader;
  GLint length = 0;
  gl.glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &length);
  // The buffer holds at least one byte, so an empty log still yields a terminated empty string.
  std::vector<char> log(static_cast<std::size_t>(length > 0 ? length : 1), '\0');
  gl.glGetShaderInfoLog(shader, static_cast<GLsizei>(log.size()), nullptr, log.data());
  error = std::string(stage == GL_VERTEX_SHADER ? "vertex: " : "fragment: ") + log.data();
  gl.glDeleteShader(shader);
  return 0;
}

}  // namespace

void ensureTextureStorage(QOpenGLExtraFunctions& gl, PlaneTexture& texture, GLenum internalFormat, int width,
                          int height) {
  if (texture.id == 0) gl.glGenTextures(1, &texture.id);
  // Binding happens before the early return, so the caller's next texture calls reach this texture
  // even when no reallocation is needed.
  gl.glBindTexture(GL_TEXTURE_2D, texture.id);
  if (texture.width == width && texture.height == height && texture.internalFormat == internalFormat) return;
  gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  // A single level makes the texture complete under linear filtering without mipmaps.
  gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
  gl.glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(internalFormat), width, height, 0,
                  allocationFormat(internalFormat), GL_UNSIGNED_BYTE, nullptr);
  texture.width = width;
  texture.height = height;
  texture.internalFormat = internalFormat;
}

void uploadPlane(QOpenGLExtraFunctions& gl, PlaneTexture& texture, const PlaneUploadFormat& format,
                 const std::uint8_t* data, std::size_t bytesPerRow, int width, int height) {
  ensureTextureStorage(gl, texture, format.internalFormat, width, height);
  // An alignment of 1 lets the row length alone describe the stride. The previous state is not
  // read back; the values are reset to 0 and 4, the OpenGL defaults, afterwards.
  gl.glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  auto texelsPerRow = bytesPerRow / static_cast<std::size_t>(format.bytesPerTexel);
  // Example: 1928 bytes per row with 2-byte texels is 964 texels and goes in one call; 1923 bytes
  // is no whole number of texels, so each row is sent separately from its own offset.
  if (bytesPerRow % static_cast<std::size_t>(format.bytesPerTexel) == 0) {
    gl.glPixelStorei(GL_UNPACK_ROW_LENGTH, static_cast<GLint>(texelsPerRow));
    gl.glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, format.format, GL_UNSIGNED_BYTE, data);
    // Reset so that later uploads elsewhere do not inherit this stride.
    gl.glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  } else {
    for (int row = 0; row < height; ++row) {
      gl.glTexSubImage2D(GL_TEXTURE_2D, 0, 0, row, width, 1, format.format, GL_UNSIGNED_BYTE,
                         data + static_cast<std::size_t>(row) * bytesPerRow);
    }
  }
  gl.glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
}

void releaseTexture(QOpenGLExtraFunctions& gl, PlaneTexture& texture) {
  if (texture.id != 0) gl.glDeleteTextures(1, &texture.id);
  // Clearing the size and format makes the next ensureTextureStorage allocate afresh.
  texture = PlaneTexture{};
}

void TextureRing::release(QOpenGLExtraFunctions& gl) {
  for (Slot& slot : slots_) {
    for (PlaneTexture& texture : slot) releaseTexture(gl, texture);
  }
  // The ring restarts at slot 0 with every texture id cleared.
  slot_ = 0;
}

GLuint buildProgram(QOpenGLExtraFunctions& gl, const std::string& vertexSource, const std::string& fragmentSource,
                    std::string& error) {
  GLuint vertex = compileShader(gl, GL_VERTEX_SHADER, vertexSource, error);
  if (vertex == 0) return 0;
  GLuint fragment = compileShader(gl, GL_FRAGMENT_SHADER, fragmentSource, error);
  if (fragment == 0) {
    gl.glDeleteShader(vertex);
    return 0;
  }
  GLuint program = gl.glCreateProgram();
  gl.glAttachShader(program, vertex);
  gl.glAttachShader(program, fragment);
  gl.glLinkProgram(program);
  // Deleting attached shaders only marks them; OpenGL frees them with the program, so neither path
  // leaks a shader.
  gl.glDeleteShader(vertex);
  gl.glDeleteShader(fragment);
  GLint linked = GL_FALSE;
  gl.glGetProgramiv(program, GL_LINK_STATUS, &linked);
  if (linked == GL_TRUE) return program;
  GLint length = 0;
  gl.glGetProgramiv(program, GL_INFO_LOG_LENGTH, &length);
  std::vector<char> log(static_cast<std::size_t>(length > 0 ? length : 1), '\0');
  gl.glGetProgramInfoLog(program, static_cast<GLsizei>(log.size()), nullptr, log.data());
  error = std::string("link: ") + log.data();
  gl.glDeleteProgram(program);
  return 0;
}

}  // namespace halvane
