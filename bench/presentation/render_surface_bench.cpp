// Run under a display with software GL, for example:
//   tests/presentation/run_with_xvfb.sh build/bench/presentation/presentation_bench
#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLExtraFunctions>
#include <QOpenGLFramebufferObject>
#include <cstring>
#include <memory>
#include <vector>

#include "presentation/gl_resources.h"
#include "presentation/render_surface_coordinator.h"
#include "presentation/render_surface_widget.h"
#include "session/render_service.h"
#include "support/main_thread.h"
#include "support/receiver_diagnostics_store.h"

namespace halvane {
namespace {

// Creates an offscreen surface and an OpenGL context, both with the render widget's surface
// format, and makes the context current on the thread that builds it. Every benchmark below issues
// its GL calls through this one context.
struct GlSession {
  GlSession() {
    surface.setFormat(RenderSurfaceWidget::surfaceFormat());
    surface.create();
    context.setFormat(RenderSurfaceWidget::surfaceFormat());
    context.create();
    // Nothing in this file makes another context current afterwards, so every later call through
    // gl() reaches this context.
    context.makeCurrent(&surface);
  }
  // The functions object belongs to the context, and the context lives for the whole process, so
  // the reference returned here stays valid.
  QOpenGLExtraFunctions& gl() { return *context.extraFunctions(); }

  QOffscreenSurface surface;
  QOpenGLContext context;
};

// The session is built on first use and never deleted, so the context outlives every benchmark and
// every DrawFixture. main calls this once before the run, which keeps context creation out of
// every timed loop.
GlSession& session() {
  static GlSession* instance = new GlSession();
  return *instance;
}

// A picture with some structure in every plane, so no path can take a shortcut on uniform data.
std::shared_ptr<PixelBuffer> makePicture(PixelBufferFormat format, int width, int height) {
  // Every byte of each plane's rows, padding included, is set to x*7 + y*3 truncated to 8 bits.
  // Row 1, for example, starts 3, 10, 17, so neighbouring bytes and neighbouring rows always
  // differ.
  auto buffer = PixelBuffer::allocate(format, width, height);
  for (const PixelPlane& plane : buffer->planes()) {
    for (int y = 0; y < plane.height; ++y) {
      // Rows start bytesPerRow apart. That stride can exceed the visible width, so it is taken
      // from the plane and not from the picture width.
      std::uint8_t* row = plane.data + static_cast<std::size_t>(y) * plane.bytesPerRow;
      for (std::size_t x = 0; x < plane.bytesPerRow; ++x) row[x] = static_cast<std::uint8_t>(x * 7 + static_cast<std::size_t>(y) * 3);
    }
  }
  return buffer;
}

// Maps a buffer layout to the wire pixel format the frame reports. NV12 and I420 both report
// yuv420, and the plane layout stays with the buffer's own format.
PixelFormat wireFormat(PixelBufferFormat format) {
  switch (format) {
    case PixelBufferFormat::nv12:
    case PixelBufferFormat::i420: return PixelFormat::yuv420;
    case PixelBufferFormat::uyvy: return PixelFormat::yuv422UYVY;
    case PixelBufferFormat::yuyv: return PixelFormat::yuv422YUYV;
    case PixelBufferFormat::bgra: return PixelFormat::bgra8;
  }
  // Reached only for a value outside the five named formats, because the switch returns for each
  // of them.
  return PixelFormat::bgra8;
}

// Wraps the shared picture in a DecodedFrame under a new index. Only the index, size, first-plane
// stride and format are set, and the pixels are shared rather than copied, so every iteration
// hands the same buffer to the renderer as a new frame.
DecodedFrame frameOf(std::shared_ptr<PixelBuffer> buffer, std::uint64_t index) {
  DecodedFrame frame;
  frame.metadata.frameIndex = index;
  frame.metadata.width = buffer->width();
  frame.metadata.height = buffer->height();
  // The stride is that of plane 0 only: the luma plane for NV12 and I420, and the single plane for
  // the packed formats.
  frame.bytesPerRow = static_cast<std::int64_t>(buffer->plane(0).bytesPerRow);
  frame.pixelFormat = wireFormat(buffer->format());
  frame.pixelBuffer = std::move(buffer);
  return frame;
}

// Renderer setup for one benchmark on the shared context. The draw target is a framebuffer object
// with no depth or stencil attachment. The render service writes into the store and the
// coordinator reads from it. The declaration order builds the store before both of them and
// destroys it after them.
struct DrawFixture {
  explicit DrawFixture(int targetWidth, int targetHeight)
      : framebuffer(targetWidth, targetHeight, QOpenGLFramebufferObject::NoAttachment, GL_TEXTURE_2D, GL_RGBA8) {
    // prepare and attach must run before any render or draw. The destructor's release undoes
    // attach before the members are destroyed.
    service.prepare();
    coordinator.attach();
    // The target is the framebuffer object's GL name plus its size, so draws land offscreen.
    target = {framebuffer.handle(), targetWidth, targetHeight};
  }
  ~DrawFixture() { coordinator.release(); }

  RenderFrameStore store;
  RenderService service{store};
  ManualMainThread mainThread;
  ReceiverDiagnosticsStore diagnostics;
  RenderSurfaceCoordinator coordinator{store, mainThread, diagnostics};
  QOpenGLFramebufferObject framebuffer;
  DrawTarget target;
};

// CPU time of one draw of a new 1080p frame: the upload from the frame's planes and the draw
// calls. The GPU (here llvmpipe's own threads) finishes outside the timed region.
void BM_DrawNewFrame1080p(benchmark::State& state) {
  // The format arrives as range(0), the enum's int value registered by forEveryUploadedFormat.
  QOpenGLExtraFunctions& gl = session().gl();
  auto format = static_cast<PixelBufferFormat>(state.range(0));
  DrawFixture fixture(1920, 1080);
  auto picture = makePicture(format, 1920, 1080);
  std::uint64_t index = 0;
  for (auto _ : state) {
    // Outside the timed region, glFinish drains the previous iteration's GPU work. render then
    // hands over the same picture under a fresh index, so the timed draw always meets a frame it
    // has not drawn yet.
    state.PauseTiming();
    gl.glFinish();
    fixture.service.render(frameOf(picture, ++index));
    state.ResumeTiming();
    auto outcome = fixture.coordinator.draw(fixture.target);
    benchmark::DoNotOptimize(outcome);
    // Any outcome other than direct means the frame took another path or was not drawn, so its
    // time would not measure the path named here.
    if (outcome != RenderSurfaceCoordinator::DrawOutcome::direct) state.SkipWithError("frame was not drawn");
  }
  gl.glFinish();
  // Bytes per frame are pixels times 4 for BGRA, 2 for UYVY and 3/2 for the 4:2:0 formats. For
  // NV12 that gives 1920*1080*3/2 = 3,110,400 bytes.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 1920 * 1080 *
                          (format == PixelBufferFormat::bgra ? 4 : format == PixelBufferFormat::uyvy ? 2 : 3) /
                          (format == PixelBufferFormat::bgra || format == PixelBufferFormat::uyvy ? 1 : 2));
}

// The reference: the same planes uploaded with bare glTexSubImage2D calls into textures made
// beforehand, with no draw at all.
void BM_ReferenceTexSubImage1080p(benchmark::State& state) {
  QOpenGLExtraFunctions& gl = session().gl();
  auto format = static_cast<PixelBufferFormat>(state.range(0));
  auto picture = makePicture(format, 1920, 1080);
  std::vector<PlaneUploadFormat> uploads;
  std::vector<std::pair<int, int>> sizes;
  // The textures mirror each layout. NV12 has a full-size luma plane and a half-size two-channel
  // chroma plane. I420 has three single-channel planes. The packed 4:2:2 formats and BGRA have one
  // plane each.
  switch (format) {
    case PixelBufferFormat::nv12:
      uploads = {kLumaUpload, kInterleavedChromaUpload};
      sizes = {{1920, 1080}, {960, 540}};
      break;
    case PixelBufferFormat::i420:
      uploads = {kLumaUpload, kLumaUpload, kLumaUpload};
      sizes = {{1920, 1080}, {960, 540}, {960, 540}};
      break;
    case PixelBufferFormat::uyvy:
    case PixelBufferFormat::yuyv:
      uploads = {kPackedYUV422Upload};
      sizes = {{1920, 1080}};
      break;
    case PixelBufferFormat::bgra:
      uploads = {kBGRAUpload};
      sizes = {{1920, 1080}};
      break;
  }
  // Storage is allocated once, with null data, before the loop, so the timed part covers only
  // glTexSubImage2D into existing textures.
  std::vector<GLuint> textures(uploads.size());
  gl.glGenTextures(static_cast<GLsizei>(textures.size()), textures.data());
  for (std::size_t plane = 0; plane < uploads.size(); ++plane) {
    gl.glBindTexture(GL_TEXTURE_2D, textures[plane]);
    gl.glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(uploads[plane].internalFormat), sizes[plane].first,
                    sizes[plane].second, 0, uploads[plane].format, GL_UNSIGNED_BYTE, nullptr);
  }
  // An unpack alignment of 1 lets rows of any byte width, such as 960-byte chroma rows, be read
  // without padding. The end of the benchmark restores the default of 4, because the context is
  // shared with the other benchmarks.
  gl.glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  for (auto _ : state) {
    state.PauseTiming();
    // The GPU is drained outside the timed region, so each timed upload starts with no earlier
    // work queued.
    gl.glFinish();
    state.ResumeTiming();
    for (std::size_t plane = 0; plane < uploads.size(); ++plane) {
      gl.glBindTexture(GL_TEXTURE_2D, textures[plane]);
      // The plane index selects both the texture and the picture plane, in the order the switch
      // above filled them.
      gl.glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, sizes[plane].first, sizes[plane].second, uploads[plane].format,
                         GL_UNSIGNED_BYTE, picture->plane(plane).data);
    }
  }
  gl.glFinish();
  gl.glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  gl.glDeleteTextures(static_cast<GLsizei>(textures.size()), textures.data());
}

// The same 1080p NV12 upload staged through a pixel buffer object: map, copy, unmap, upload from
// the buffer. Measured to decide whether the draw should stage its uploads this way.
void BM_ReferencePixelBufferObjectUpload1080pNv12(benchmark::State& state) {
  QOpenGLExtraFunctions& gl = session().gl();
  auto picture = makePicture(PixelBufferFormat::nv12, 1920, 1080);
  // Luma is 1920x1080 at one byte, 2,073,600 bytes. Chroma is 960x540 byte pairs, 1,036,800 bytes.
  // The two lie back to back in each staging buffer.
  std::size_t lumaBytes = 1920 * 1080;
  std::size_t chromaBytes = 960 * 540 * 2;
  GLuint textures[2];
  gl.glGenTextures(2, textures);
  gl.glBindTexture(GL_TEXTURE_2D, textures[0]);
  gl.glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, 1920, 1080, 0, GL_RED, GL_UNSIGNED_BYTE, nullptr);
  gl.glBindTexture(GL_TEXTURE_2D, textures[1]);
  gl.glTexImage2D(GL_TEXTURE_2D, 0, GL_RG8, 960, 540, 0, GL_RG, GL_UNSIGNED_BYTE, nullptr);
  // The three buffers are used in turn, so the buffer written in one iteration was last read two
  // iterations earlier.
  GLuint buffers[3];
  gl.glGenBuffers(3, buffers);
  for (GLuint buffer : buffers) {
    gl.glBindBuffer(GL_PIXEL_UNPACK_BUFFER, buffer);
    gl.glBufferData(GL_PIXEL_UNPACK_BUFFER, static_cast<GLsizeiptr>(lumaBytes + chromaBytes), nullptr, GL_STREAM_DRAW);
  }
  gl.glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  std::size_t slot = 0;
  for (auto _ : state) {
    state.PauseTiming();
    gl.glFinish();
    state.ResumeTiming();
    gl.glBindBuffer(GL_PIXEL_UNPACK_BUFFER, buffers[slot]);
    // Invalidating and unsynchronized mapping tell GL that the old contents are not needed and
    // that it must not wait for earlier reads. The glFinish just before has already drained those
    // reads.
    auto* mapped = static_cast<std::uint8_t*>(gl.glMapBufferRange(
        GL_PIXEL_UNPACK_BUFFER, 0, static_cast<GLsizeiptr>(lumaBytes + chromaBytes),
        GL_MAP_WRITE_BIT | GL_MAP_INVALIDATE_BUFFER_BIT | GL_MAP_UNSYNCHRONIZED_BIT));
    std::memcpy(mapped, picture->plane(0).data, lumaBytes);
    std::memcpy(mapped + lumaBytes, picture->plane(1).data, chromaBytes);
    gl.glUnmapBuffer(GL_PIXEL_UNPACK_BUFFER);
    gl.glBindTexture(GL_TEXTURE_2D, textures[0]);
    // While a buffer is bound to GL_PIXEL_UNPACK_BUFFER, the data argument is a byte offset into
    // it: 0 for luma here, and lumaBytes for chroma below.
    gl.glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 1920, 1080, GL_RED, GL_UNSIGNED_BYTE, nullptr);
    gl.glBindTexture(GL_TEXTURE_2D, textures[1]);
    gl.glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 960, 540, GL_RG, GL_UNSIGNED_BYTE,
                       reinterpret_cast<const void*>(lumaBytes));
    // Cycles through the slots 0, 1, 2, 0 and so on.
    slot = (slot + 1) % 3;
  }
  gl.glFinish();
  // Unbinding matters because, while a buffer is bound, the data pointers of other benchmarks'
  // uploads would be read as offsets into it.
  gl.glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
  gl.glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  gl.glDeleteBuffers(3, buffers);
  gl.glDeleteTextures(2, textures);
}

// Whole-frame cost on llvmpipe (wall time until the GPU is done) of a 1280x720 NV12 frame shown
// at 2560x1440 through the upscaler, against the same frame drawn directly (bilinear) over the
// same area of a 2560x1600 target, where its shape keeps it off the upscale path.
void BM_ShowNv12At1440(benchmark::State& state) {
  QOpenGLExtraFunctions& gl = session().gl();
  bool upscaled = state.range(0) != 0;
  // The two cases differ only in target height. The picture, its format and the draw sequence are
  // the same.
  DrawFixture fixture(2560, upscaled ? 1440 : 1600);
  auto picture = makePicture(PixelBufferFormat::nv12, 1280, 720);
  auto expected = upscaled ? RenderSurfaceCoordinator::DrawOutcome::upscaled : RenderSurfaceCoordinator::DrawOutcome::direct;
  std::uint64_t index = 0;
  // Setup work is drained before the loop, so the first timed iteration does not pay for it.
  gl.glFinish();
  for (auto _ : state) {
    // Render, draw and glFinish are all inside the timed region here. With real time chosen at
    // registration, the figure includes the wait for the GPU.
    fixture.service.render(frameOf(picture, ++index));
    if (fixture.coordinator.draw(fixture.target) != expected) state.SkipWithError("unexpected draw path");
    gl.glFinish();
  }
}

// Registers one run per listed format, named by the arg "format" with the enum's int value. YUYV
// is not among them.
void forEveryUploadedFormat(benchmark::internal::Benchmark* benchmark) {
  benchmark->ArgName("format");
  for (const PixelBufferFormat format :
       {PixelBufferFormat::nv12, PixelBufferFormat::i420, PixelBufferFormat::uyvy, PixelBufferFormat::bgra}) {
    benchmark->Arg(static_cast<int>(format));
  }
}

BENCHMARK(BM_DrawNewFrame1080p)->Apply(forEveryUploadedFormat)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReferenceTexSubImage1080p)->Apply(forEveryUploadedFormat)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReferencePixelBufferObjectUpload1080pNv12)->Unit(benchmark::kMicrosecond);
// Wall time is the measure here, because glFinish blocks while the work runs on other threads, and
// this thread's CPU time would miss that work.
BENCHMARK(BM_ShowNv12At1440)->ArgName("upscaled")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace halvane

int main(int argc, char** argv) {
  // The default format is set before the QGuiApplication exists, so contexts created afterwards
  // start from it.
  QSurfaceFormat::setDefaultFormat(halvane::RenderSurfaceWidget::surfaceFormat());
  QGuiApplication application(argc, argv);
  benchmark::Initialize(&argc, argv);
  // Builds the GL session before any benchmark starts, so context creation is never timed.
  halvane::session();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
