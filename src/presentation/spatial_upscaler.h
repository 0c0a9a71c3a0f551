#pragma once

#include <QOpenGLExtraFunctions>
#include <string>

#include "presentation/render_shader_source.h"

namespace halvane {

// The two passes of the edge-adaptive upscaler: an edge-directed enlargement into an output-sized
// texture, then a light contrast-limited sharpen into the target framebuffer.
class SpatialUpscaler {
 public:
  // Strength of the sharpen, 0 (none) to 1 (strongest).
  static constexpr float sharpness = 0.5f;

  // Needs the current context.
  bool build(QOpenGLExtraFunctions& gl, ShaderDialect dialect, std::string& error);
  bool isBuilt() const { return upscaleProgram_ != 0 && sharpenProgram_ != 0; }

  // Enlarges `inputTexture` (inputWidth x inputHeight) into `upscaledFramebuffer`, whose colour
  // attachment is `upscaledTexture` of the output size, then sharpens that into
  // `targetFramebuffer`. The caller has bound the quad's vertex array and uniforms of scale 1.
  void encode(QOpenGLExtraFunctions& gl, GLuint inputTexture, int inputWidth, int inputHeight,
              GLuint upscaledFramebuffer, GLuint upscaledTexture, GLuint targetFramebuffer, int outputWidth,
              int outputHeight);

  void release(QOpenGLExtraFunctions& gl);

 private:
  GLuint upscaleProgram_ = 0;
  GLuint sharpenProgram_ = 0;
  GLint inputSizeLocation_ = -1;
  GLint outputSizeLocation_ = -1;
  GLint sharpnessLocation_ = -1;
};

}  // namespace halvane
