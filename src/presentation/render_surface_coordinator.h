#pragma once

#include <QOpenGLExtraFunctions>
#include <cstdint>
#include <optional>

#include "presentation/draw_pacing.h"
#include "presentation/gl_resources.h"
#include "presentation/render_geometry.h"
#include "presentation/render_input.h"
#include "presentation/spatial_upscaler.h"
#include "protocol/media_records.h"
#include "session/render_frame_store.h"
#include "support/main_thread.h"
#include "support/receiver_diagnostics_store.h"

namespace halvane {

// Where one draw goes: a framebuffer of the current context and its size in pixels.
struct DrawTarget {
  GLuint framebuffer = 0;
  int width = 0;
  int height = 0;
};

inline constexpr float kRenderClearColor[4] = {0.08f, 0.1f, 0.14f, 1.0f};

// Draws the newest frame of the frame store into a target on each display refresh, at most one
// frame ahead of the GPU. Every call needs the context it was attached in to be current; all of it
// runs on the main thread.
class RenderSurfaceCoordinator {
 public:
  enum class DrawOutcome {
    skippedInFlight,  // the previous frame's commands are not done; nothing was drawn
    notReady,         // not attached, or no target; nothing was drawn
    clearColor,       // no frame or no usable input: the target shows the clear colour
    direct,           // aspect-fitted draw of the input
    upscaled,         // the input went through the spatial upscaler
  };

  // The pacing line goes to `diagnostics` in a task posted to `mainThread`.
  RenderSurfaceCoordinator(RenderFrameStore& store, MainThread& mainThread, ReceiverDiagnosticsStore& diagnostics);
  RenderSurfaceCoordinator(const RenderSurfaceCoordinator&) = delete;
  RenderSurfaceCoordinator& operator=(const RenderSurfaceCoordinator&) = delete;

  // Builds every GL object in the current context. Returns whether drawing is possible.
  bool attach();
  // Deletes every GL object; the context must be current. Drawing stops until the next attach.
  void release();

  DrawOutcome draw(const DrawTarget& target);

  const DrawPacingWindow& pacingWindow() const { return pacing_.window(); }
  // The sizes the scaler resources were last built for; all zero when they are released.
  int currentInputWidth() const { return currentInputWidth_; }
  int currentOutputWidth() const { return currentOutputWidth_; }

 private:
  bool isReady() const;
  std::optional<RenderInput> makeRenderInput(const DecodedFrame& frame);
  std::optional<RenderInput> makeYCbCrTextures(const PixelBuffer& buffer);
  std::optional<RenderInput> makeYUV422PackedTexture(const PixelBuffer& buffer, YUV422Ordering ordering);
  std::optional<RenderInput> makeBGRACVTexture(const PixelBuffer* buffer);
  std::optional<RenderInput> makeBGRATexture(const DecodedFrame& frame);
  void encodeRenderInput(const RenderInput& input, const RenderUniforms& uniforms);
  void drawDirectToDrawable(const DrawTarget& target, const RenderInput& input);
  DrawOutcome drawUpscaled(const DrawTarget& target, const RenderInput& input);
  void clearTarget(GLuint framebuffer, int width, int height);
  void rebuildScalerResources(int inputWidth, int inputHeight, int outputWidth, int outputHeight);
  void releaseScalerResources();
  void recordDrawDiagnostics(const std::optional<DecodedFrame>& frame);

  RenderFrameStore& store_;
  MainThread& mainThread_;
  ReceiverDiagnosticsStore& diagnostics_;

  QOpenGLExtraFunctions* gl_ = nullptr;
  GLint maxTextureSize_ = 0;
  GLuint ycbcrProgram_ = 0;
  GLuint ycbcrPlanarProgram_ = 0;
  GLuint yuv422Program_ = 0;
  GLuint bgraProgram_ = 0;
  GLint yuv422OrderingLocation_ = -1;
  GLuint vertexArray_ = 0;
  GLuint vertexBuffer_ = 0;
  GLuint uniformBuffer_ = 0;
  GLuint sampler_ = 0;

  TextureRing retainedYCbCrTextures_;
  TextureRing retainedYUV422Textures_;
  TextureRing retainedBGRACVTextures_;
  TextureRing retainedBGRATextures_;
  GLsync inFlightFence_ = nullptr;

  SpatialUpscaler spatialScaler_;
  bool spatialScalerReady_ = false;
  PlaneTexture intermediateColorTexture_;
  GLuint intermediateFramebuffer_ = 0;
  PlaneTexture upscaledTexture_;
  GLuint upscaledFramebuffer_ = 0;
  int currentInputWidth_ = 0;
  int currentInputHeight_ = 0;
  int currentOutputWidth_ = 0;
  int currentOutputHeight_ = 0;

  DrawPacingRecorder pacing_;
  int renderInputLogCount_ = 0;
};

}  // namespace halvane
