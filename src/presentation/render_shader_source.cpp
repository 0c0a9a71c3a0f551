/*
 * Builds GLSL text for every render program by prefixing the dialect's preamble to shared
 * snippets. Each colour-conversion fragment shader pastes in the same BT.709 video-range function
 * and the same vTextureCoordinate input, which the one vertex shader writes. The two upscaler
 * passes declare their own output and address texels by gl_FragCoord instead of an interpolated
 * coordinate. The uniform block name RenderUniforms and the sampler uniform names here are the
 * strings the render coordinator looks up when it binds units, so renaming one side breaks the
 * other.
 */
#include "presentation/render_shader_source.h"

namespace halvane {
namespace {

// Video range keeps luma in 16..235 and centres chroma at 0.5; 1.1644 is 255/219, so y = 16/255
// gives 0 and y = 235/255 gives 1.1644 × 219/255 ≈ 1.0. The clamp catches codes outside that range
// and combinations that leave the RGB cube.
const char* const kVideoRangeConversion = R"(
vec3 bt709VideoRangeToRgb(float y, float cb, float cr) {
  float luma = 1.1644 * (y - 16.0 / 255.0);
  float blueDifference = cb - 0.5;
  float redDifference = cr - 0.5;
  vec3 rgb = vec3(luma + 1.7927 * redDifference,
                  luma - 0.2132 * blueDifference - 0.5329 * redDifference,
                  luma + 2.1124 * blueDifference);
  return clamp(rgb, 0.0, 1.0);
}
)";

// Output location 0 writes to the bound framebuffer's first colour attachment.
const char* const kFragmentInterface = R"(
in vec2 vTextureCoordinate;
layout(location = 0) out vec4 fragColor;
)";

}  // namespace

std::string shaderPreamble(ShaderDialect dialect) {
  // GLSL ES has no default float precision in fragment shaders, so the preamble sets highp for
  // floats, ints and samplers alike.
  if (dialect == ShaderDialect::glslEs300) {
    return "#version 300 es\nprecision highp float;\nprecision highp int;\nprecision highp sampler2D;\n";
  }
  return "#version 330 core\n";
}

std::string texturedQuadVertexSource(ShaderDialect dialect) {
  // Under std140 the block's two vec2 members sit at byte offsets 0 and 8, matching the 16-byte
  // RenderUniforms struct that is uploaded byte for byte.
  return shaderPreamble(dialect) + R"(
layout(location = 0) in vec2 position;
layout(location = 1) in vec2 textureCoordinate;
layout(std140) uniform RenderUniforms {
  vec2 scale;
  vec2 offset;
} uniforms;
out vec2 vTextureCoordinate;

void texturedQuadVertex() {
  gl_Position = vec4(position * uniforms.scale + uniforms.offset, 0.0, 1.0);
  vTextureCoordinate = textureCoordinate;
}

void main() { texturedQuadVertex(); }
)";
}

std::string texturedQuadFragmentSource(ShaderDialect dialect) {
  // Cb and Cr sit in the red and green channels of one half-size texture; because coordinates are
  // normalised, the same uv addresses both textures and linear filtering interpolates the chroma.
  return shaderPreamble(dialect) + kFragmentInterface + kVideoRangeConversion + R"(
uniform sampler2D lumaTexture;
uniform sampler2D chromaTexture;

vec4 texturedQuadFragment(vec2 uv) {
  float y = texture(lumaTexture, uv).r;
  vec2 chroma = texture(chromaTexture, uv).rg;
  return vec4(bt709VideoRangeToRgb(y, chroma.r, chroma.g), 1.0);
}

void main() { fragColor = texturedQuadFragment(vTextureCoordinate); }
)";
}

std::string texturedQuadPlanarFragmentSource(ShaderDialect dialect) {
  // Same conversion with Cb and Cr in separate single-channel textures, each read from red.
  return shaderPreamble(dialect) + kFragmentInterface + kVideoRangeConversion + R"(
uniform sampler2D lumaTexture;
uniform sampler2D blueDifferenceTexture;
uniform sampler2D redDifferenceTexture;

vec4 texturedQuadPlanarFragment(vec2 uv) {
  float y = texture(lumaTexture, uv).r;
  float cb = texture(blueDifferenceTexture, uv).r;
  float cr = texture(redDifferenceTexture, uv).r;
  return vec4(bt709VideoRangeToRgb(y, cb, cr), 1.0);
}

void main() { fragColor = texturedQuadPlanarFragment(vTextureCoordinate); }
)";
}

std::string yuv422PackedQuadFragmentSource(ShaderDialect dialect) {
  // Reads with texelFetch rather than filtered sampling because each pair of texels shares one
  // chroma sample. The texture is as wide as the picture with two channels per texel, so for x =
  // 5, pairX = 4; with ordering 0 (UYVY) texel 4 gives Cb in r and Y0 in g, texel 5 gives Cr and
  // Y1, and x ≠ pairX selects Y1. The min() keeps the second fetch inside an odd-width row. The
  // ordering values are those of YUV422Ordering.
  return shaderPreamble(dialect) + kFragmentInterface + kVideoRangeConversion + R"(
uniform sampler2D packedTexture;
uniform uint ordering;

vec4 yuv422PackedQuadFragment(vec2 uv) {
  ivec2 size = textureSize(packedTexture, 0);
  int x = clamp(int(floor(uv.x * float(size.x))), 0, size.x - 1);
  int row = clamp(int(floor(uv.y * float(size.y))), 0, size.y - 1);
  int pairX = (x / 2) * 2;
  vec2 first = texelFetch(packedTexture, ivec2(pairX, row), 0).rg;
  vec2 second = texelFetch(packedTexture, ivec2(min(pairX + 1, size.x - 1), row), 0).rg;
  float y;
  float cb;
  float cr;
  if (ordering == 0u) {
    cb = first.r;
    cr = second.r;
    y = x == pairX ? first.g : second.g;
  } else {
    y = x == pairX ? first.r : second.r;
    cb = first.g;
    cr = second.g;
  }
  return vec4(bt709VideoRangeToRgb(y, cb, cr), 1.0);
}

void main() { fragColor = yuv422PackedQuadFragment(vTextureCoordinate); }
)";
}

// The texture's own alpha passes through; this is the only program whose output alpha is not fixed
// at 1.
std::string bgraQuadFragmentSource(ShaderDialect dialect) {
  return shaderPreamble(dialect) + kFragmentInterface + R"(
uniform sampler2D colorTexture;

vec4 bgraQuadFragment(vec2 uv) { return texture(colorTexture, uv); }

void main() { fragColor = bgraQuadFragment(vTextureCoordinate); }
)";
}

// Twelve taps around the output position, weighted by a windowed sinc-like kernel that is
// narrowed across the local gradient and widened along it, then clamped to the nearest four
// texels so that edges do not ring.
std::string edgeAdaptiveUpscaleFragmentSource(ShaderDialect dialect) {
  // inputLimit is a global set at the top of edgeAdaptiveUpscaleFragment, so fetchInput must not
  // run before that line. Subtracting 0.5 maps pixel centres to texel centres, and f, the fraction
  // inside the 2×2 core, weights the four neighbourhoods' gradients bilinearly; a gradient below
  // 1/32768 falls back to (1, 0). At edgeLength 0 the lobe is 0.5 and clip 2; at edgeLength 1 they
  // are 0.21 and about 4.76, and stretch.x reaches 1.414 on a diagonal. A tap's base term is 1 at
  // squared distance 0, 0 at 1 and −0.5 at 2, times a window that falls to 0 at clip.
  return shaderPreamble(dialect) + R"(
layout(location = 0) out vec4 fragColor;
uniform sampler2D inputTexture;
uniform vec2 inputSize;
uniform vec2 outputSize;

ivec2 inputLimit;

vec3 fetchInput(ivec2 position) {
  return texelFetch(inputTexture, clamp(position, ivec2(0), inputLimit), 0).rgb;
}

float approximateLuma(vec3 c) { return c.b * 0.5 + (c.r * 0.5 + c.g); }

void accumulateDirection(inout vec2 direction, inout float edgeLength, float weight,
                         float up, float left, float centre, float right, float down) {
  float horizontal = right - left;
  float horizontalStep = max(max(abs(right - centre), abs(centre - left)), 1.0e-5);
  float horizontalLength = clamp(abs(horizontal) / horizontalStep, 0.0, 1.0);
  direction.x += horizontal * weight;
  edgeLength += horizontalLength * horizontalLength * weight;

  float vertical = down - up;
  float verticalStep = max(max(abs(down - centre), abs(centre - up)), 1.0e-5);
  float verticalLength = clamp(abs(vertical) / verticalStep, 0.0, 1.0);
  direction.y += vertical * weight;
  edgeLength += verticalLength * verticalLength * weight;
}

void accumulateTap(inout vec3 colour, inout float weightSum, vec2 offset, vec2 direction, vec2 stretch,
                   float lobe, float clip, vec3 tap) {
  vec2 rotated = vec2(offset.x * direction.x + offset.y * direction.y,
                      offset.x * -direction.y + offset.y * direction.x);
  rotated *= stretch;
  float distanceSquared = min(dot(rotated, rotated), clip);
  float base = 0.4 * distanceSquared - 1.0;
  float window = lobe * distanceSquared - 1.0;
  base *= base;
  window *= window;
  base = 1.5625 * base - 0.5625;
  float weight = base * window;
  colour += tap * weight;
  weightSum += weight;
}

vec4 edgeAdaptiveUpscaleFragment() {
  inputLimit = ivec2(inputSize) - ivec2(1);
  vec2 position = gl_FragCoord.xy * (inputSize / outputSize) - 0.5;
  vec2 origin = floor(position);
  vec2 f = position - origin;
  ivec2 o = ivec2(origin);

  //    b c
  //  e f g h
  //  i j k l
  //    n o
  vec3 b = fetchInput(o + ivec2(0, -1));
  vec3 c = fetchInput(o + ivec2(1, -1));
  vec3 e = fetchInput(o + ivec2(-1, 0));
  vec3 fT = fetchInput(o + ivec2(0, 0));
  vec3 g = fetchInput(o + ivec2(1, 0));
  vec3 h = fetchInput(o + ivec2(2, 0));
  vec3 i = fetchInput(o + ivec2(-1, 1));
  vec3 j = fetchInput(o + ivec2(0, 1));
  vec3 k = fetchInput(o + ivec2(1, 1));
  vec3 l = fetchInput(o + ivec2(2, 1));
  vec3 n = fetchInput(o + ivec2(0, 2));
  vec3 oT = fetchInput(o + ivec2(1, 2));

  float bL = approximateLuma(b);
  float cL = approximateLuma(c);
  float eL = approximateLuma(e);
  float fL = approximateLuma(fT);
  float gL = approximateLuma(g);
  float hL = approximateLuma(h);
  float iL = approximateLuma(i);
  float jL = approximateLuma(j);
  float kL = approximateLuma(k);
  float lL = approximateLuma(l);
  float nL = approximateLuma(n);
  float oL = approximateLuma(oT);

  vec2 direction = vec2(0.0);
  float edgeLength = 0.0;
  accumulateDirection(direction, edgeLength, (1.0 - f.x) * (1.0 - f.y), bL, eL, fL, gL, jL);
  accumulateDirection(direction, edgeLength, f.x * (1.0 - f.y), cL, fL, gL, hL, kL);
  accumulateDirection(direction, edgeLength, (1.0 - f.x) * f.y, fL, iL, jL, kL, nL);
  accumulateDirection(direction, edgeLength, f.x * f.y, gL, jL, kL, lL, oL);

  float directionLengthSquared = dot(direction, direction);
  if (directionLengthSquared < 1.0 / 32768.0) {
    direction = vec2(1.0, 0.0);
  } else {
    direction *= inversesqrt(directionLengthSquared);
  }
  edgeLength *= 0.5;
  edgeLength *= edgeLength;
  float stretchAlongGradient = dot(direction, direction) / max(abs(direction.x), abs(direction.y));
  vec2 stretch = vec2(1.0 + (stretchAlongGradient - 1.0) * edgeLength, 1.0 - 0.5 * edgeLength);
  float lobe = 0.5 + ((1.0 / 4.0 - 0.04) - 0.5) * edgeLength;
  float clip = 1.0 / lobe;

  vec3 colour = vec3(0.0);
  float weightSum = 0.0;
  accumulateTap(colour, weightSum, vec2(0.0, -1.0) - f, direction, stretch, lobe, clip, b);
  accumulateTap(colour, weightSum, vec2(1.0, -1.0) - f, direction, stretch, lobe, clip, c);
  accumulateTap(colour, weightSum, vec2(-1.0, 1.0) - f, direction, stretch, lobe, clip, i);
  accumulateTap(colour, weightSum, vec2(0.0, 1.0) - f, direction, stretch, lobe, clip, j);
  accumulateTap(colour, weightSum, vec2(0.0, 0.0) - f, direction, stretch, lobe, clip, fT);
  accumulateTap(colour, weightSum, vec2(-1.0, 0.0) - f, direction, stretch, lobe, clip, e);
  accumulateTap(colour, weightSum, vec2(1.0, 1.0) - f, direction, stretch, lobe, clip, k);
  accumulateTap(colour, weightSum, vec2(2.0, 1.0) - f, direction, stretch, lobe, clip, l);
  accumulateTap(colour, weightSum, vec2(2.0, 0.0) - f, direction, stretch, lobe, clip, h);
  accumulateTap(colour, weightSum, vec2(1.0, 0.0) - f, direction, stretch, lobe, clip, g);
  accumulateTap(colour, weightSum, vec2(1.0, 2.0) - f, direction, stretch, lobe, clip, oT);
  accumulateTap(colour, weightSum, vec2(0.0, 2.0) - f, direction, stretch, lobe, clip, n);

  vec3 nearestMin = min(min(fT, g), min(j, k));
  vec3 nearestMax = max(max(fT, g), max(j, k));
  vec3 result = clamp(colour / max(weightSum, 1.0e-5), nearestMin, nearestMax);
  return vec4(result, 1.0);
}

void main() { fragColor = edgeAdaptiveUpscaleFragment(); }
)";
}

// A contrast-limited five-tap sharpen: the negative lobe is as strong as the neighbourhood allows
// without pushing any channel out of [0, 1], scaled down by `sharpness`.
std::string sharpenFragmentSource(ShaderDialect dialect) {
  // Reads the upscaled texture at the output's own pixel positions, so that texture must be
  // output-sized. Per channel, towardsBlack and towardsWhite give limits from the darkest and
  // brightest taps; the least negative across channels is taken, capped at −0.1875, that is −(0.25
  // − 1/16), and scaled by sharpness. Dividing by 4 × lobe + 1 keeps the weights summing to 1: a
  // flat 0.5 neighbourhood at sharpness 1 gives (−0.375 + 0.5) / 0.25 = 0.5, unchanged.
  return shaderPreamble(dialect) + R"(
layout(location = 0) out vec4 fragColor;
uniform sampler2D upscaledTexture;
uniform float sharpness;

vec3 fetchUpscaled(ivec2 position, ivec2 limit) {
  return texelFetch(upscaledTexture, clamp(position, ivec2(0), limit), 0).rgb;
}

vec4 sharpenFragment() {
  ivec2 limit = textureSize(upscaledTexture, 0) - ivec2(1);
  ivec2 p = ivec2(gl_FragCoord.xy);
  vec3 up = fetchUpscaled(p + ivec2(0, 1), limit);
  vec3 left = fetchUpscaled(p + ivec2(-1, 0), limit);
  vec3 centre = fetchUpscaled(p, limit);
  vec3 right = fetchUpscaled(p + ivec2(1, 0), limit);
  vec3 down = fetchUpscaled(p + ivec2(0, -1), limit);
  vec3 lowest = min(min(up, left), min(right, down));
  vec3 highest = max(max(up, left), max(right, down));
  vec3 towardsBlack = min(lowest, centre) / max(4.0 * highest, vec3(1.0e-5));
  vec3 towardsWhite = (1.0 - max(highest, centre)) / min(4.0 * lowest - 4.0, vec3(-1.0e-5));
  vec3 lobes = max(-towardsBlack, towardsWhite);
  float lobe = max(-(0.25 - 1.0 / 16.0), min(max(lobes.r, max(lobes.g, lobes.b)), 0.0)) * sharpness;
  vec3 result = (lobe * (up + left + right + down) + centre) / (4.0 * lobe + 1.0);
  return vec4(clamp(result, 0.0, 1.0), 1.0);
}

void main() { fragColor = sharpenFragment(); }
)";
}

}  // namespace halvane
