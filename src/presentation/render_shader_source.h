#pragma once

#include <string>

namespace halvane {

// Every shader is written once in the common subset of GLSL 3.30 core and GLSL ES 3.00; only the
// preamble differs between the two.
enum class ShaderDialect { glsl330Core, glslEs300 };

std::string shaderPreamble(ShaderDialect dialect);

// Each stage's text defines its named function and a main() that calls it.
std::string texturedQuadVertexSource(ShaderDialect dialect);
std::string texturedQuadFragmentSource(ShaderDialect dialect);        // bi-planar 4:2:0
std::string texturedQuadPlanarFragmentSource(ShaderDialect dialect);  // three-plane 4:2:0
std::string yuv422PackedQuadFragmentSource(ShaderDialect dialect);
std::string bgraQuadFragmentSource(ShaderDialect dialect);

// The spatial upscaler's two passes, both driven by gl_FragCoord over a full-target quad.
std::string edgeAdaptiveUpscaleFragmentSource(ShaderDialect dialect);
std::string sharpenFragmentSource(ShaderDialect dialect);

}  // namespace halvane
