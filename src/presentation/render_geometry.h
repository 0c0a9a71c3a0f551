#pragma once

#include <cstdint>

namespace halvane {

// The 16 bytes the vertex stage receives per draw: clip position = position * scale + offset.
struct RenderUniforms {
  float scale[2] = {1.0f, 1.0f};
  float offset[2] = {0.0f, 0.0f};
};
static_assert(sizeof(RenderUniforms) == 16);

// Letter- or pillar-boxing that keeps the texture's shape inside the drawable, centred.
RenderUniforms aspectFitUniforms(std::int64_t textureWidth, std::int64_t textureHeight, double drawableWidth,
                                 double drawableHeight);

// A picture smaller than the drawable and of its shape (ratios within 0.01) is worth enlarging with
// the edge-adaptive scaler instead of the sampler.
bool shouldUseSpatialUpscale(std::int64_t inputWidth, std::int64_t inputHeight, std::int64_t outputWidth,
                             std::int64_t outputHeight);

}  // namespace halvane
