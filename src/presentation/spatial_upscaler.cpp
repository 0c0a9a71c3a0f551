/*
 * Compiles the two programs of a two-pass upscaler from one shared quad vertex shader and wires
 * their uniform block and sampler units. `encode` runs an enlarging pass into an output-sized
 * framebuffer, then a sharpening pass that samples that result into the target framebuffer.
 * `release` deletes both programs, after which `isBuilt` is false until the next successful
 * `build`.
 */
#include "presentation/spatial_upscaler.h"

#include "presentation/gl_resources.h"

namespace halvane {

bool SpatialUpscaler::build(QOpenGLExtraFunctions& gl, ShaderDialect dialect, std::string& error) {
  // Releasing first lets a rebuild replace earlier programs without leaking them.
  release(gl);
  std::string vertex = texturedQuadVertexSource(dialect);
  upscaleProgram_ = buildProgram(gl, vertex, edgeAdaptiveUpscaleFragmentSource(dialect), error);
  if (upscaleProgram_ == 0) return false;
  sharpenProgram_ = buildProgram(gl, vertex, sharpenFragmentSource(dialect), error);
  if (sharpenProgram_ == 0) {
    // Failing on the second program also deletes the first, so `isBuilt` stays false; `error`
    // holds `buildProgram`'s message.
    release(gl);
    return false;
  }
  for (GLuint program : {upscaleProgram_, sharpenProgram_}) {
    GLuint block = gl.glGetUniformBlockIndex(program, "RenderUniforms");
    // Binding point 1 must match where the caller binds its uniform buffer; a program that
    // declares no such block is left alone.
    if (block != GL_INVALID_INDEX) gl.glUniformBlockBinding(program, block, 1);
  }
  gl.glUseProgram(upscaleProgram_);
  // Each sampler uniform is fixed to unit 0 once here because `encode` always samples from unit 0.
  gl.glUniform1i(gl.glGetUniformLocation(upscaleProgram_, "inputTexture"), 0);
  inputSizeLocation_ = gl.glGetUniformLocation(upscaleProgram_, "inputSize");
  outputSizeLocation_ = gl.glGetUniformLocation(upscaleProgram_, "outputSize");
  gl.glUseProgram(sharpenProgram_);
  gl.glUniform1i(gl.glGetUniformLocation(sharpenProgram_, "upscaledTexture"), 0);
  sharpnessLocation_ = gl.glGetUniformLocation(sharpenProgram_, "sharpness");
  gl.glUseProgram(0);
  return true;
}

void SpatialUpscaler::encode(QOpenGLExtraFunctions& gl, GLuint inputTexture, int inputWidth, int inputHeight,
                             GLuint upscaledFramebuffer, GLuint upscaledTexture, GLuint targetFramebuffer,
                             int outputWidth, int outputHeight) {
  gl.glDisable(GL_BLEND);
  // Unbinding any sampler object from unit 0 lets each texture's own sampling parameters apply.
  gl.glBindSampler(0, 0);
  gl.glActiveTexture(GL_TEXTURE0);

  gl.glBindFramebuffer(GL_FRAMEBUFFER, upscaledFramebuffer);
  // Both passes use the output size, so the second pass fills only an output-sized region of the
  // target.
  gl.glViewport(0, 0, outputWidth, outputHeight);
  gl.glUseProgram(upscaleProgram_);
  gl.glUniform2f(inputSizeLocation_, static_cast<float>(inputWidth), static_cast<float>(inputHeight));
  gl.glUniform2f(outputSizeLocation_, static_cast<float>(outputWidth), static_cast<float>(outputHeight));
  gl.glBindTexture(GL_TEXTURE_2D, inputTexture);
  // Four strip vertices draw the full quad from the vertex array the caller has bound.
  gl.glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);

  gl.glBindFramebuffer(GL_FRAMEBUFFER, targetFramebuffer);
  gl.glViewport(0, 0, outputWidth, outputHeight);
  gl.glUseProgram(sharpenProgram_);
  gl.glUniform1f(sharpnessLocation_, sharpness);
  gl.glBindTexture(GL_TEXTURE_2D, upscaledTexture);
  gl.glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
}

void SpatialUpscaler::release(QOpenGLExtraFunctions& gl) {
  if (upscaleProgram_ != 0) gl.glDeleteProgram(upscaleProgram_);
  if (sharpenProgram_ != 0) gl.glDeleteProgram(sharpenProgram_);
  upscaleProgram_ = 0;
  sharpenProgram_ = 0;
}

}  // namespace halvane
