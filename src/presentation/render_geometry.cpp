/*
 * Pure helpers for placing the video quad: one derives the clip-space scale that fits a texture
 * inside the drawable, the other decides whether the two-pass scaler should enlarge the picture.
 */
#include "presentation/render_geometry.h"

#include <cmath>

namespace halvane {

RenderUniforms aspectFitUniforms(std::int64_t textureWidth, std::int64_t textureHeight, double drawableWidth,
                                 double drawableHeight) {
  RenderUniforms uniforms;
  // Non-positive or NaN sizes give the identity scale, filling the drawable.
  if (textureWidth < 1 || textureHeight < 1 || !(drawableWidth > 0) || !(drawableHeight > 0)) return uniforms;
  float textureAspect = static_cast<float>(textureWidth) / static_cast<float>(textureHeight);
  float drawableAspect = static_cast<float>(drawableWidth / drawableHeight);
  // A 1920×1080 texture (1.778) in a 1000×1000 drawable (1.0) is wider, so y shrinks to 0.5625,
  // leaving bars above and below.
  if (textureAspect > drawableAspect) {
    uniforms.scale[1] = drawableAspect / textureAspect;
  } else {
    uniforms.scale[0] = textureAspect / drawableAspect;
  }
  return uniforms;
}

bool shouldUseSpatialUpscale(std::int64_t inputWidth, std::int64_t inputHeight, std::int64_t outputWidth,
                             std::int64_t outputHeight) {
  if (inputWidth < 1 || inputHeight < 1 || outputWidth < 1 || outputHeight < 1) return false;
  // Equal or smaller output never uses the scaler.
  if (inputWidth >= outputWidth && inputHeight >= outputHeight) return false;
  double inputAspect = static_cast<double>(inputWidth) / static_cast<double>(inputHeight);
  double outputAspect = static_cast<double>(outputWidth) / static_cast<double>(outputHeight);
  return std::fabs(inputAspect - outputAspect) < 0.01;
}

}  // namespace halvane
