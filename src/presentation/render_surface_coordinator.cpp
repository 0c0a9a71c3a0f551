/*
 * Turns the newest decoded frame into GL draws on whatever context is current. attach() builds a
 * shared full-screen quad, a 16-byte uniform buffer, one sampler, four conversion programs and the
 * spatial scaler. draw() then polls the previous draw's fence, reads a frame from the store,
 * uploads it into a texture ring by the path its pixel format allows, and either aspect-fits it
 * onto the target or sends YCbCr input through an intermediate render target and the two-pass
 * scaler. release() frees every GL object and clears gl_, so a later attach() starts from nothing;
 * pacing lines reach the log and, via the main thread, the diagnostics store.
 */
#include "presentation/render_surface_coordinator.h"

#include <QOpenGLContext>
#include <string>

#include "support/clock.h"
#include "support/log.h"

namespace halvane {
namespace {

// Four vertices of a triangle strip covering clip space: position, then texture coordinate, with
// the picture's first row at the top.
constexpr float kQuadVertices[16] = {
    -1.0f, 1.0f, 0.0f, 0.0f,  //
    -1.0f, -1.0f, 0.0f, 1.0f,  //
    1.0f, 1.0f, 1.0f, 0.0f,  //
    1.0f, -1.0f, 1.0f, 1.0f,  //
};
// Sixteen floats of four bytes; each vertex is 16 bytes, the stride given to both attribute
// pointers.
static_assert(sizeof(kQuadVertices) == 64);

// Binding point shared by every program's RenderUniforms block and by glBindBufferBase in
// encodeRenderInput.
constexpr GLuint kUniformsBinding = 1;

std::string sizeText(std::int64_t width, std::int64_t height) {
  return std::to_string(width) + "×" + std::to_string(height);
}

// Whether `plane` holds at least width x height samples of `bytesPerSample` bytes each.
bool planeHolds(const PixelPlane& plane, int width, int height, int bytesPerSample) {
  // Only the first row's width is checked against bytesPerRow; rows are counted by plane.height.
  // An NV12 chroma plane 960 samples wide needs 960 × 2 = 1920 bytes per row.
  if (plane.data == nullptr || width < 1 || height < 1) return false;
  if (plane.width < width || plane.height < height) return false;
  return plane.bytesPerRow >= static_cast<std::size_t>(width) * static_cast<std::size_t>(bytesPerSample);
}

// Chroma planes are half size; an odd edge may or may not carry its extra sample.
int chromaExtent(int lumaExtent, int planeExtent) { return std::min(planeExtent, (lumaExtent + 1) / 2); }

}  // namespace

RenderSurfaceCoordinator::RenderSurfaceCoordinator(RenderFrameStore& store, MainThread& mainThread,
                                                   ReceiverDiagnosticsStore& diagnostics)
    : store_(store), mainThread_(mainThread), diagnostics_(diagnostics) {}

// Without a current context nothing is touched and false is returned.
bool RenderSurfaceCoordinator::attach() {
  QOpenGLContext* context = QOpenGLContext::currentContext();
  if (context == nullptr) return false;
  // Frees objects from an earlier attach through the old gl_ before it is replaced, so
  // re-attaching does not leak them.
  release();
  gl_ = context->extraFunctions();
  QOpenGLExtraFunctions& gl = *gl_;
  ShaderDialect dialect = context->isOpenGLES() ? ShaderDialect::glslEs300 : ShaderDialect::glsl330Core;
  // Every upload and render target is later checked against this limit.
  gl.glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxTextureSize_);

  gl.glGenVertexArrays(1, &vertexArray_);
  gl.glBindVertexArray(vertexArray_);
  gl.glGenBuffers(1, &vertexBuffer_);
  gl.glBindBuffer(GL_ARRAY_BUFFER, vertexBuffer_);
  gl.glBufferData(GL_ARRAY_BUFFER, sizeof kQuadVertices, kQuadVertices, GL_STATIC_DRAW);
  gl.glEnableVertexAttribArray(0);
  // Locations 0 and 1 match the vertex shader's layout qualifiers; position sits at byte 0 and the
  // texture coordinate at byte 8 of each vertex.
  gl.glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 16, nullptr);
  gl.glEnableVertexAttribArray(1);
  gl.glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 16, reinterpret_cast<const void*>(8));
  gl.glBindVertexArray(0);
  gl.glBindBuffer(GL_ARRAY_BUFFER, 0);

  gl.glGenBuffers(1, &uniformBuffer_);
  gl.glBindBuffer(GL_UNIFORM_BUFFER, uniformBuffer_);
  // Storage only; encodeRenderInput overwrites the 16 bytes before each draw.
  gl.glBufferData(GL_UNIFORM_BUFFER, sizeof(RenderUniforms), nullptr, GL_DYNAMIC_DRAW);
  gl.glBindBuffer(GL_UNIFORM_BUFFER, 0);

  // A sampler object bound to a unit overrides the texture's own filtering and wrap settings, so
  // the textures need none of their own. The packed 4:2:2 program uses texelFetch, which ignores
  // filtering.
  gl.glGenSamplers(1, &sampler_);
  gl.glSamplerParameteri(sampler_, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  gl.glSamplerParameteri(sampler_, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  gl.glSamplerParameteri(sampler_, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  gl.glSamplerParameteri(sampler_, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);

  std::string vertexSource = texturedQuadVertexSource(dialect);
  struct ProgramSpec {
    GLuint* program;
    std::string fragmentSource;
    std::initializer_list<const char*> samplers;
  };
  // Sampler names are listed in texture-unit order: the nth name is set to unit n, matching the
  // order in which encodeRenderInput binds input.textures.
  ProgramSpec programs[] = {
      {&ycbcrProgram_, texturedQuadFragmentSource(dialect), {"lumaTexture", "chromaTexture"}},
      {&ycbcrPlanarProgram_, texturedQuadPlanarFragmentSource(dialect),
       {"lumaTexture", "blueDifferenceTexture", "redDifferenceTexture"}},
      {&yuv422Program_, yuv422PackedQuadFragmentSource(dialect), {"packedTexture"}},
      {&bgraProgram_, bgraQuadFragmentSource(dialect), {"colorTexture"}},
  };
  for (ProgramSpec& spec : programs) {
    std::string error;
    *spec.program = buildProgram(gl, vertexSource, spec.fragmentSource, error);
    if (*spec.program == 0) {
      logLine("[MetalRenderSurfaceView]", "Failed to build render pipeline: " + error);
      // A failed program stays 0, which keeps isReady() false, but the remaining programs are
      // still built.
      continue;
    }
    GLuint block = gl.glGetUniformBlockIndex(*spec.program, "RenderUniforms");
    // glGetUniformBlockIndex returns GL_INVALID_INDEX when the linked program has no active block
    // of that name, and binding that index would be an error.
    if (block != GL_INVALID_INDEX) gl.glUniformBlockBinding(*spec.program, block, kUniformsBinding);
    // glUniform1i sets values on the program in use, hence glUseProgram first.
    gl.glUseProgram(*spec.program);
    GLint unit = 0;
    for (const char* name : spec.samplers) gl.glUniform1i(gl.glGetUniformLocation(*spec.program, name), unit++);
  }
  // Cached because encodeRenderInput sets the ordering on every packed draw.
  if (yuv422Program_ != 0) yuv422OrderingLocation_ = gl.glGetUniformLocation(yuv422Program_, "ordering");
  gl.glUseProgram(0);

  std::string scalerError;
  // The scaler is not part of isReady(); without it drawUpscaled falls back to direct drawing.
  spatialScalerReady_ = spatialScaler_.build(gl, dialect, scalerError);
  if (!spatialScalerReady_) logLine("[MetalRenderSurfaceView]", "Failed to build the spatial scaler: " + scalerError);
  return isReady();
}

// Does nothing once gl_ is null, so repeated calls are harmless; every id is zeroed so isReady()
// turns false.
void RenderSurfaceCoordinator::release() {
  if (gl_ == nullptr) return;
  QOpenGLExtraFunctions& gl = *gl_;
  // Runs before gl_ is cleared, since releaseScalerResources deletes objects only while gl_ is
  // set.
  releaseScalerResources();
  spatialScaler_.release(gl);
  spatialScalerReady_ = false;
  for (GLuint* program : {&ycbcrProgram_, &ycbcrPlanarProgram_, &yuv422Program_, &bgraProgram_}) {
    if (*program != 0) gl.glDeleteProgram(*program);
    *program = 0;
  }
  if (vertexArray_ != 0) gl.glDeleteVertexArrays(1, &vertexArray_);
  if (vertexBuffer_ != 0) gl.glDeleteBuffers(1, &vertexBuffer_);
  if (uniformBuffer_ != 0) gl.glDeleteBuffers(1, &uniformBuffer_);
  if (sampler_ != 0) gl.glDeleteSamplers(1, &sampler_);
  vertexArray_ = vertexBuffer_ = uniformBuffer_ = sampler_ = 0;
  retainedYCbCrTextures_.release(gl);
  retainedYUV422Textures_.release(gl);
  retainedBGRACVTextures_.release(gl);
  retainedBGRATextures_.release(gl);
  // The pending fence is dropped too, so the next draw after a re-attach does not poll a stale
  // sync.
  if (inFlightFence_ != nullptr) gl.glDeleteSync(inFlightFence_);
  inFlightFence_ = nullptr;
  gl_ = nullptr;
}

bool RenderSurfaceCoordinator::isReady() const {
  return gl_ != nullptr && ycbcrProgram_ != 0 && ycbcrPlanarProgram_ != 0 && yuv422Program_ != 0 &&
         bgraProgram_ != 0 && vertexArray_ != 0 && uniformBuffer_ != 0 && sampler_ != 0;
}

// Returns how the frame was handled; a skip leaves the store unread.
RenderSurfaceCoordinator::DrawOutcome RenderSurfaceCoordinator::draw(const DrawTarget& target) {
  if (gl_ != nullptr && inFlightFence_ != nullptr) {
    // A zero timeout only polls, and GL_SYNC_FLUSH_COMMANDS_BIT flushes the stream so the fence
    // can signal. While the previous draw is still on the GPU the whole draw is skipped and
    // counted.
    GLenum status = gl_->glClientWaitSync(inFlightFence_, GL_SYNC_FLUSH_COMMANDS_BIT, 0);
    if (status == GL_TIMEOUT_EXPIRED) {
      pacing_.recordSkippedInFlight();
      return DrawOutcome::skippedInFlight;
    }
    gl_->glDeleteSync(inFlightFence_);
    inFlightFence_ = nullptr;
  }
  // An empty target returns before the store is read, after any finished fence has been freed.
  if (target.width < 1 || target.height < 1) return DrawOutcome::notReady;
  if (!isReady()) {
    // Without programs nothing is ever drawn; the surface still shows its clear colour.
    if (gl_ != nullptr) clearTarget(target.framebuffer, target.width, target.height);
    return DrawOutcome::notReady;
  }

  // An empty read still passes through recordDrawDiagnostics, as a draw with no frame index.
  std::optional<DecodedFrame> frame = store_.drawRead();
  recordDrawDiagnostics(frame);
  // A frame whose every upload path fails is treated like no frame: the target is cleared.
  std::optional<RenderInput> input = frame ? makeRenderInput(*frame) : std::nullopt;

  DrawOutcome outcome;
  if (!input) {
    clearTarget(target.framebuffer, target.width, target.height);
    outcome = DrawOutcome::clearColor;
  } else if (input->kind == RenderInput::Kind::ycbcr &&
             shouldUseSpatialUpscale(input->width, input->height, target.width, target.height)) {
    // Only YCbCr input smaller than the target and of its shape takes the scaler; drawUpscaled can
    // itself fall back to direct.
    outcome = drawUpscaled(target, *input);
  } else {
    // Freeing the scaler targets also zeroes the recorded sizes, so a later upscaled draw rebuilds
    // them.
    releaseScalerResources();
    drawDirectToDrawable(target, *input);
    outcome = DrawOutcome::direct;
  }
  // Every draw that reaches this point, clear-only included, leaves a fence that the next draw
  // polls.
  inFlightFence_ = gl_->glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
  return outcome;
}

std::optional<RenderInput> RenderSurfaceCoordinator::makeRenderInput(const DecodedFrame& frame) {
  // Only the first five calls log their path; the count is never reset here.
  bool logging = renderInputLogCount_ < 5;
  if (logging) ++renderInputLogCount_;
  std::string size = sizeText(frame.metadata.width, frame.metadata.height);
  const PixelBuffer* buffer = frame.pixelBuffer.get();

  // Each branch returns on success. A failure falls through to later branches, which test other
  // formats until the final byte path, so a failed YUV frame ends as nullopt from makeBGRATexture
  // while a failed BGRA pixel-buffer upload retries from pixelData.
  if (frame.pixelFormat == PixelFormat::yuv420 && buffer != nullptr) {
    if (logging) logLine("[Metal]", "makeRenderInput: path=yuv420 " + size);
    if (auto input = makeYCbCrTextures(*buffer)) return input;
  }
  if ((frame.pixelFormat == PixelFormat::yuv422UYVY || frame.pixelFormat == PixelFormat::yuv422YUYV) &&
      buffer != nullptr) {
    YUV422Ordering ordering =
        frame.pixelFormat == PixelFormat::yuv422UYVY ? YUV422Ordering::uyvy : YUV422Ordering::yuyv;
    if (logging) {
      logLine("[Metal]", std::string("makeRenderInput: path=yuv422-") +
                             (ordering == YUV422Ordering::uyvy ? "uyvy " : "yuyv ") + size);
    }
    if (auto input = makeYUV422PackedTexture(*buffer, ordering)) return input;
    if (logging) logLine("[Metal]", "makeRenderInput: yuv422 texture creation failed, falling through");
  }
  if (frame.pixelFormat == PixelFormat::bgra8 && buffer != nullptr) {
    if (logging) logLine("[Metal]", "makeRenderInput: path=bgra-cv " + size);
    if (auto input = makeBGRACVTexture(buffer)) return input;
    if (logging) logLine("[Metal]", "makeRenderInput: bgra-cv texture creation failed, falling through");
  }
  if (logging) {
    logLine("[Metal]", std::string("makeRenderInput: path=bgra-bytes pixelData=") +
                           (frame.pixelData ? "true" : "false"));
  }
  return makeBGRATexture(frame);
}

std::optional<RenderInput> RenderSurfaceCoordinator::makeYCbCrTextures(const PixelBuffer& buffer) {
  QOpenGLExtraFunctions& gl = *gl_;
  int width = buffer.width();
  int height = buffer.height();
  // Only I420 (three planes) and NV12 (luma plus interleaved CbCr) pass; any other format fails
  // lumaUsable.
  bool planar = buffer.format() == PixelBufferFormat::i420;
  bool biPlanar = buffer.format() == PixelBufferFormat::nv12;
  std::size_t planeCount = planar ? 3 : 2;
  bool fitsTexture = width <= maxTextureSize_ && height <= maxTextureSize_;

  bool lumaUsable = (planar || biPlanar) && fitsTexture && buffer.planes().size() >= planeCount &&
                    planeHolds(buffer.plane(0), width, height, 1);
  int chromaWidth = 0;
  int chromaHeight = 0;
  bool chromaUsable = lumaUsable;
  if (chromaUsable) {
    // For a 1921-pixel-wide frame the chroma extent is (1921 + 1) / 2 = 961, trimmed to 960 when
    // the plane is only 960 wide, which still meets the half-width minimum of 1921 / 2 = 960
    // checked next.
    chromaWidth = chromaExtent(width, buffer.plane(1).width);
    chromaHeight = chromaExtent(height, buffer.plane(1).height);
    chromaUsable = chromaWidth >= std::max(1, width / 2) && chromaHeight >= std::max(1, height / 2);
    for (std::size_t plane = 1; chromaUsable && plane < planeCount; ++plane) {
      // NV12 chroma holds two bytes (Cb, Cr) per sample, I420 planes one; both I420 chroma planes
      // are checked against plane 1's extents.
      chromaUsable = planeHolds(buffer.plane(plane), chromaWidth, chromaHeight, biPlanar ? 2 : 1);
    }
  }
  if (!lumaUsable || !chromaUsable) {
    // 0 marks the plane group that was usable, -1 the one that was not.
    logLine("[MetalRenderSurfaceView]", std::string("Failed to create YCbCr textures: Y=") +
                                            (lumaUsable ? "0" : "-1") + " CbCr=" + (chromaUsable ? "0" : "-1"));
    return std::nullopt;
  }

  // All planes of a frame go into one slot before advance() moves the ring on; chroma uploads use
  // the derived chroma extents, not the plane's own size.
  TextureRing::Slot& slot = retainedYCbCrTextures_.currentSlot();
  uploadPlane(gl, slot[0], kLumaUpload, buffer.plane(0).data, buffer.plane(0).bytesPerRow, width, height);
  for (std::size_t plane = 1; plane < planeCount; ++plane) {
    uploadPlane(gl, slot[plane], biPlanar ? kInterleavedChromaUpload : kLumaUpload, buffer.plane(plane).data,
                buffer.plane(plane).bytesPerRow, chromaWidth, chromaHeight);
  }
  retainedYCbCrTextures_.advance();

  RenderInput input;
  input.kind = RenderInput::Kind::ycbcr;
  // A count of 3 is what makes encodeRenderInput choose the planar program.
  input.textureCount = static_cast<int>(planeCount);
  for (std::size_t plane = 0; plane < planeCount; ++plane) input.textures[plane] = slot[plane].id;
  input.width = width;
  input.height = height;
  return input;
}

std::optional<RenderInput> RenderSurfaceCoordinator::makeYUV422PackedTexture(const PixelBuffer& buffer,
                                                                             YUV422Ordering ordering) {
  int width = buffer.width();
  int height = buffer.height();
  // Degenerate sizes fail before the format check and without logging.
  if (width < 1 || height < 1) return std::nullopt;
  bool packed = buffer.format() == PixelBufferFormat::uyvy || buffer.format() == PixelBufferFormat::yuyv;
  // A packed row holds two bytes per pixel; the texture is as wide as the picture.
  if (!packed || width > maxTextureSize_ || height > maxTextureSize_ || buffer.planes().empty() ||
      buffer.plane(0).data == nullptr || buffer.plane(0).height < height ||
      buffer.plane(0).bytesPerRow < static_cast<std::size_t>(width) * 2) {
    logLine("[Metal]", "makeYUV422PackedTexture: makeTexture failed");
    return std::nullopt;
  }
  // A 1920-wide UYVY row needs at least 3840 bytes; the texture is 1920 two-channel texels, which
  // the shader pairs up.
  PlaneTexture& texture = retainedYUV422Textures_.currentSlot()[0];
  uploadPlane(*gl_, texture, kPackedYUV422Upload, buffer.plane(0).data, buffer.plane(0).bytesPerRow, width, height);
  retainedYUV422Textures_.advance();

  RenderInput input;
  input.kind = RenderInput::Kind::yuv422;
  input.textures[0] = texture.id;
  input.width = width;
  input.height = height;
  input.ordering = ordering;
  return input;
}

// Uploads a BGRA pixel buffer, needing four bytes per pixel in its first plane; each failure is
// logged.
std::optional<RenderInput> RenderSurfaceCoordinator::makeBGRACVTexture(const PixelBuffer* buffer) {
  if (buffer == nullptr) {
    logLine("[Metal]", "makeBGRACVTexture: no pixelBuffer");
    return std::nullopt;
  }
  int width = buffer->width();
  int height = buffer->height();
  if (width < 1 || height < 1) {
    logLine("[Metal]", "makeBGRACVTexture: degenerate size " + sizeText(width, height));
    return std::nullopt;
  }
  if (buffer->format() != PixelBufferFormat::bgra || width > maxTextureSize_ || height > maxTextureSize_ ||
      buffer->planes().empty() || !planeHolds(buffer->plane(0), width, height, 4)) {
    logLine("[Metal]", "makeBGRACVTexture: makeTexture failed");
    return std::nullopt;
  }
  PlaneTexture& texture = retainedBGRACVTextures_.currentSlot()[0];
  uploadPlane(*gl_, texture, kBGRAUpload, buffer->plane(0).data, buffer->plane(0).bytesPerRow, width, height);
  retainedBGRACVTextures_.advance();

  RenderInput input;
  input.kind = RenderInput::Kind::bgra;
  input.textures[0] = texture.id;
  input.width = width;
  input.height = height;
  return input;
}

// Last path, reading pixelData with the frame's own bytesPerRow; every size product is
// overflow-checked before use.
std::optional<RenderInput> RenderSurfaceCoordinator::makeBGRATexture(const DecodedFrame& frame) {
  std::int64_t width = frame.metadata.width;
  std::int64_t height = frame.metadata.height;
  if (frame.pixelFormat != PixelFormat::bgra8 || !frame.pixelData || width <= 0 || height <= 0) return std::nullopt;
  std::int64_t minimumRow = 0;
  std::int64_t minimumBytes = 0;
  // __builtin_mul_overflow returns true on overflow, so an impossible width is rejected instead of
  // wrapping.
  if (__builtin_mul_overflow(width, std::int64_t{4}, &minimumRow) || frame.bytesPerRow < minimumRow) {
    return std::nullopt;
  }
  // A 1920×1080 frame with bytesPerRow 7680 needs 8,294,400 bytes of pixelData; a negative
  // bytesPerRow has already failed the row check.
  if (__builtin_mul_overflow(height, frame.bytesPerRow, &minimumBytes) ||
      static_cast<std::uint64_t>(minimumBytes) > frame.pixelData->size()) {
    return std::nullopt;
  }
  // Only this last check logs; malformed frames return quietly.
  if (width > maxTextureSize_ || height > maxTextureSize_) {
    logLine("[MetalRenderSurfaceView]", "Failed to create BGRA texture");
    return std::nullopt;
  }
  PlaneTexture& texture = retainedBGRATextures_.currentSlot()[0];
  uploadPlane(*gl_, texture, kBGRAUpload, frame.pixelData->data(), static_cast<std::size_t>(frame.bytesPerRow),
              static_cast<int>(width), static_cast<int>(height));
  retainedBGRATextures_.advance();

  RenderInput input;
  input.kind = RenderInput::Kind::bgra;
  input.textures[0] = texture.id;
  input.width = static_cast<int>(width);
  input.height = static_cast<int>(height);
  return input;
}

// Chooses the program from the input's kind, defaulting to BGRA and sending three-texture YCbCr to
// the planar one, then draws the quad into whatever framebuffer and viewport clearTarget left
// bound.
void RenderSurfaceCoordinator::encodeRenderInput(const RenderInput& input, const RenderUniforms& uniforms) {
  QOpenGLExtraFunctions& gl = *gl_;
  GLuint program = bgraProgram_;
  if (input.kind == RenderInput::Kind::ycbcr) program = input.textureCount == 3 ? ycbcrPlanarProgram_ : ycbcrProgram_;
  if (input.kind == RenderInput::Kind::yuv422) program = yuv422Program_;
  gl.glUseProgram(program);
  if (input.kind == RenderInput::Kind::yuv422) {
    // The enum's values 0 and 1 are what the shader compares against.
    gl.glUniform1ui(yuv422OrderingLocation_, static_cast<GLuint>(input.ordering));
  }
  gl.glBindVertexArray(vertexArray_);
  // glBindBufferBase also binds the generic GL_UNIFORM_BUFFER target, which glBufferSubData then
  // writes.
  gl.glBindBufferBase(GL_UNIFORM_BUFFER, kUniformsBinding, uniformBuffer_);
  gl.glBufferSubData(GL_UNIFORM_BUFFER, 0, sizeof uniforms, &uniforms);
  // Units 0 to textureCount − 1 match the sampler uniforms assigned in attach().
  for (int unit = 0; unit < input.textureCount; ++unit) {
    gl.glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(unit));
    gl.glBindTexture(GL_TEXTURE_2D, input.textures[static_cast<std::size_t>(unit)]);
    gl.glBindSampler(static_cast<GLuint>(unit), sampler_);
  }
  gl.glActiveTexture(GL_TEXTURE0);
  // The YCbCr programs write alpha 1, so blending changes the result only for BGRA textures with
  // alpha below 1.
  gl.glEnable(GL_BLEND);
  gl.glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
  gl.glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  gl.glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
}

// The clear fills the letter- or pillar-box bars that aspectFitUniforms leaves.
void RenderSurfaceCoordinator::drawDirectToDrawable(const DrawTarget& target, const RenderInput& input) {
  clearTarget(target.framebuffer, target.width, target.height);
  encodeRenderInput(input, aspectFitUniforms(input.width, input.height, target.width, target.height));
}

// Two passes: the YCbCr input is converted into an input-sized RGBA target, then the scaler
// enlarges that onto the drawable.
RenderSurfaceCoordinator::DrawOutcome RenderSurfaceCoordinator::drawUpscaled(const DrawTarget& target,
                                                                             const RenderInput& input) {
  // Targets are rebuilt only when one of the four sizes differs from those recorded at the last
  // rebuild.
  if (input.width != currentInputWidth_ || input.height != currentInputHeight_ ||
      target.width != currentOutputWidth_ || target.height != currentOutputHeight_) {
    rebuildScalerResources(input.width, input.height, target.width, target.height);
  }
  // A failed intermediate target sends the frame straight to the drawable.
  if (intermediateFramebuffer_ == 0) {
    drawDirectToDrawable(target, input);
    return DrawOutcome::direct;
  }
  clearTarget(intermediateFramebuffer_, input.width, input.height);
  // Identity uniforms fill the intermediate target edge to edge, with no boxing.
  encodeRenderInput(input, RenderUniforms{});
  // Without the scaler or the upscaled target the converted picture goes unused and the frame is
  // drawn directly instead.
  if (!spatialScalerReady_ || upscaledFramebuffer_ == 0) {
    drawDirectToDrawable(target, input);
    return DrawOutcome::direct;
  }
  // No aspect-fit here: the scaler fills the whole target, which shouldUseSpatialUpscale allowed
  // only for shapes within 0.01 of each other.
  spatialScaler_.encode(*gl_, intermediateColorTexture_.id, input.width, input.height, upscaledFramebuffer_,
                        upscaledTexture_.id, target.framebuffer, target.width, target.height);
  return DrawOutcome::upscaled;
}

// The framebuffer and viewport are left bound and encodeRenderInput draws into them, so each draw
// must follow its clear.
void RenderSurfaceCoordinator::clearTarget(GLuint framebuffer, int width, int height) {
  QOpenGLExtraFunctions& gl = *gl_;
  gl.glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  gl.glViewport(0, 0, width, height);
  // Scissor is turned off so the clear covers the whole target whatever earlier GL users left set.
  gl.glDisable(GL_SCISSOR_TEST);
  gl.glClearColor(kRenderClearColor[0], kRenderClearColor[1], kRenderClearColor[2], kRenderClearColor[3]);
  gl.glClear(GL_COLOR_BUFFER_BIT);
}

void RenderSurfaceCoordinator::rebuildScalerResources(int inputWidth, int inputHeight, int outputWidth,
                                                      int outputHeight) {
  QOpenGLExtraFunctions& gl = *gl_;
  releaseScalerResources();
  // Recorded first, so that a failed build is not retried until a size changes.
  currentInputWidth_ = inputWidth;
  currentInputHeight_ = inputHeight;
  currentOutputWidth_ = outputWidth;
  currentOutputHeight_ = outputHeight;

  // Returns false with nothing created when a size exceeds the limit, and deletes both objects
  // when the framebuffer is incomplete, leaving framebuffer at 0.
  auto makeRenderTarget = [&](PlaneTexture& texture, GLuint& framebuffer, int width, int height) {
    if (width > maxTextureSize_ || height > maxTextureSize_) return false;
    ensureTextureStorage(gl, texture, GL_RGBA8, width, height);
    gl.glGenFramebuffers(1, &framebuffer);
    gl.glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    gl.glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture.id, 0);
    bool complete = gl.glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    gl.glBindFramebuffer(GL_FRAMEBUFFER, 0);
    if (complete) return true;
    gl.glDeleteFramebuffers(1, &framebuffer);
    framebuffer = 0;
    releaseTexture(gl, texture);
    return false;
  };

  std::string sizes = std::to_string(inputWidth) + "x" + std::to_string(inputHeight) + " → " +
                      std::to_string(outputWidth) + "x" + std::to_string(outputHeight);
  // The upscaled target is only tried after the intermediate one; if it alone fails, drawUpscaled
  // still converts into the intermediate target before falling back.
  if (!makeRenderTarget(intermediateColorTexture_, intermediateFramebuffer_, inputWidth, inputHeight)) {
    logLine("[MetalRenderSurfaceView]", "Failed to create intermediate texture " + std::to_string(inputWidth) + "x" +
                                            std::to_string(inputHeight));
    return;
  }
  if (!makeRenderTarget(upscaledTexture_, upscaledFramebuffer_, outputWidth, outputHeight)) {
    logLine("[MetalRenderSurfaceView]", "Failed to create upscaled texture " + std::to_string(outputWidth) + "x" +
                                            std::to_string(outputHeight));
    return;
  }
  // Logging only; whether the scaler is ready was decided in attach().
  if (spatialScalerReady_) {
    logLine("[MetalRenderSurfaceView]", "GLSL spatial scaler ready: " + sizes);
  } else {
    logLine("[MetalRenderSurfaceView]",
            "GLSL spatial scaler creation failed (" + sizes + "). Falling back to direct rendering.");
  }
}

// Ids and recorded sizes are zeroed even without gl_, so the next drawUpscaled always rebuilds.
void RenderSurfaceCoordinator::releaseScalerResources() {
  if (gl_ != nullptr) {
    if (intermediateFramebuffer_ != 0) gl_->glDeleteFramebuffers(1, &intermediateFramebuffer_);
    if (upscaledFramebuffer_ != 0) gl_->glDeleteFramebuffers(1, &upscaledFramebuffer_);
    releaseTexture(*gl_, intermediateColorTexture_);
    releaseTexture(*gl_, upscaledTexture_);
  }
  intermediateFramebuffer_ = 0;
  upscaledFramebuffer_ = 0;
  currentInputWidth_ = currentInputHeight_ = currentOutputWidth_ = currentOutputHeight_ = 0;
}

void RenderSurfaceCoordinator::recordDrawDiagnostics(const std::optional<DecodedFrame>& frame) {
  std::optional<std::uint64_t> frameIndex;
  if (frame) frameIndex = frame->metadata.frameIndex;
  // recordDraw receives the frame index, or none for an empty read, with a monotonic time, and
  // returns a line only when it has one to report.
  std::optional<std::string> line = pacing_.recordDraw(frameIndex, monotonicNanoseconds());
  if (!line) return;
  std::string_view tag = "[Metal][Pacing]";
  // The tag is passed to logLine separately, and the line's first tag.size() + 1 characters are
  // dropped.
  logLine(tag, std::string_view(*line).substr(tag.size() + 1));
  ReceiverDiagnosticsStore& diagnostics = diagnostics_;
  // The text is copied into the lambda because it runs later on the main thread; diagnostics is
  // captured by reference.
  mainThread_.post([&diagnostics, text = *line] {
    diagnostics.setDrawPacingText(text);
    diagnostics.recordLog(text);
  });
}

}  // namespace halvane
