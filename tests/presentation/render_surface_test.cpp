/*
 * Exercises the render path on an offscreen OpenGL 3.3 core context. Frames go through
 * RenderService into a RenderFrameStore, and RenderSurfaceCoordinator draws them into a DrawTarget
 * and reports a DrawOutcome. Pixels are then read back and compared with small tolerances. Cases
 * cover colour conversion per pixel layout, BGRA stride checks, aspect fitting, and the choice and
 * upkeep of the spatial upscaler. Others cover skipping a draw while the GPU is busy, and pacing
 * and log output that reach diagnostics through a manually drained main thread. A last test drives
 * the real RenderSurfaceWidget through Qt's event loop.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "gl_test_support.h"
#include "session/render_service.h"
#include "support/log.h"
#include "test_frames.h"

namespace halvane {
namespace {

using Outcome = RenderSurfaceCoordinator::DrawOutcome;

class RenderSurfaceTest : public ::testing::Test {
 protected:
  // Every test needs a context, and the coordinator attaches only after the service is prepared.
  // It is released in TearDown, before the members are destroyed.
  void SetUp() override {
    ASSERT_TRUE(gl.valid()) << "no OpenGL 3.3 core context";
    service.prepare();
    ASSERT_TRUE(coordinator.attach());
  }
  void TearDown() override { coordinator.release(); }

  void show(DecodedFrame frame) { service.render(std::move(frame)); }

  // Members are constructed in declaration order, so store comes before the service and
  // coordinator that are given it, and gl is constructed first and destroyed last.
  OffscreenGl gl;
  RenderFrameStore store;
  RenderService service{store};
  // Work the coordinator posts to the main thread waits here until a test drains it.
  ManualMainThread mainThread;
  ReceiverDiagnosticsStore diagnostics;
  RenderSurfaceCoordinator coordinator{store, mainThread, diagnostics};
};

TEST_F(RenderSurfaceTest, EmptyStoreShowsTheClearColourAndCountsANeutralDraw) {
  DrawTarget target = gl.target(320, 200);
  // With no frame only the clear colour is drawn. The draw counts toward pacing but is neither a
  // new nor a repeated frame.
  EXPECT_EQ(gl.settledDraw(coordinator, target), Outcome::clearColor);
  QImage image = gl.read();
  EXPECT_TRUE(near(pixelAt(image, 0, 0), kClearRgb, 1));
  EXPECT_TRUE(near(pixelAt(image, 160, 100), kClearRgb, 1));
  EXPECT_EQ(coordinator.pacingWindow().count, 1u);
  EXPECT_EQ(coordinator.pacingWindow().newFrames, 0u);
  EXPECT_EQ(coordinator.pacingWindow().repeatedFrames, 0u);
}

struct ColourCase {
  const char* name;
  PixelBufferFormat layout;
  YCbCr sample;
  Rgb expected;
};

class VideoRangeColourTest : public RenderSurfaceTest, public ::testing::WithParamInterface<ColourCase> {};

TEST_P(VideoRangeColourTest, ConvertsWithBt709VideoRange) {
  const ColourCase& colour = GetParam();
  DrawTarget target = gl.target(64, 64);
  // UYVY and YUYV are packed 4:2:2, while NV12 and I420 are 4:2:0 and need the other frame
  // builder.
  if (colour.layout == PixelBufferFormat::uyvy || colour.layout == PixelBufferFormat::yuyv) {
    show(makeYuv422Frame(64, 64, colour.layout, [&](int, int) { return colour.sample; }));
  } else {
    show(makeYuv420Frame(64, 64, colour.layout, [&](int, int) { return colour.sample; }));
  }
  EXPECT_EQ(gl.settledDraw(coordinator, target), Outcome::direct);
  // Video range maps luma 16..235 to 0..255, so 16 is black and 235 is white. A tolerance of 3
  // absorbs conversion rounding.
  EXPECT_TRUE(near(pixelAt(gl.read(), 32, 32), colour.expected, 3));
}

INSTANTIATE_TEST_SUITE_P(
    Colours, VideoRangeColourTest,
    ::testing::Values(ColourCase{"BiPlanarBlack", PixelBufferFormat::nv12, {16, 128, 128}, {0, 0, 0}},
                      ColourCase{"BiPlanarWhite", PixelBufferFormat::nv12, {235, 128, 128}, {255, 255, 255}},
                      ColourCase{"BiPlanarRed", PixelBufferFormat::nv12, {63, 102, 240}, {255, 0, 0}},
                      ColourCase{"PlanarBlack", PixelBufferFormat::i420, {16, 128, 128}, {0, 0, 0}},
                      ColourCase{"PlanarWhite", PixelBufferFormat::i420, {235, 128, 128}, {255, 255, 255}},
                      ColourCase{"PlanarBlue", PixelBufferFormat::i420, {32, 240, 118}, {0, 0, 255}},
                      ColourCase{"PackedUyvyWhite", PixelBufferFormat::uyvy, {235, 128, 128}, {255, 255, 255}},
                      ColourCase{"PackedYuyvGreen", PixelBufferFormat::yuyv, {173, 42, 26}, {0, 255, 0}}),
    [](const ::testing::TestParamInfo<ColourCase>& info) { return std::string(info.param.name); });

TEST_F(RenderSurfaceTest, UyvyAndYuyvOfOnePictureDrawTheSamePixels) {
  // Every pixel has its own luma; each pair shares a chroma that changes from pair to pair. The
  // values stay clear of clamping so that luma differences show in every channel.
  auto picture = [](int x, int y) {
    // Luma stays within 60..179 and each chroma value within 112..144. Chroma depends on x / 2, so
    // both pixels of a pair share it.
    return YCbCr{static_cast<std::uint8_t>(60 + (x * 37 + y * 11) % 120),
                 static_cast<std::uint8_t>(112 + (x / 2) * 5 % 32), static_cast<std::uint8_t>(144 - (x / 2 + y) * 3 % 32)};
  };
  DrawTarget target = gl.target(48, 16);
  show(makeYuv422Frame(48, 16, PixelBufferFormat::uyvy, picture, 1));
  ASSERT_EQ(gl.settledDraw(coordinator, target), Outcome::direct);
  QImage uyvy = gl.read();
  show(makeYuv422Frame(48, 16, PixelBufferFormat::yuyv, picture, 2));
  ASSERT_EQ(gl.settledDraw(coordinator, target), Outcome::direct);
  QImage yuyv = gl.read();
  // The same picture in either byte order must produce identical pixels.
  EXPECT_EQ(uyvy, yuyv);
  // The two pixels of a pair differ only by their own luma.
  Rgb left = pixelAt(uyvy, 0, 0);
  Rgb right = pixelAt(uyvy, 1, 0);
  EXPECT_NE(left.g, right.g);
  // In BT.709, luma adds equally to R, G and B. With shared chroma, the red and blue differences
  // therefore match the green one.
  EXPECT_NEAR(left.r - right.r, left.g - right.g, 1);
  EXPECT_NEAR(left.b - right.b, left.g - right.g, 1);
}

struct BgraCase {
  const char* name;
  std::int64_t bytesPerRow;
  std::size_t byteCount;
  Outcome expected;
};

class BgraBytesTest : public RenderSurfaceTest, public ::testing::WithParamInterface<BgraCase> {};

TEST_P(BgraBytesTest, DrawsOnlyWhenStrideAndDataCoverThePicture) {
  const BgraCase& bgra = GetParam();
  DrawTarget target = gl.target(32, 16);
  // The arguments 255, 0, 0 are in B, G, R order, so a drawn frame reads back as RGB blue.
  show(makeBgraBytesFrame(32, 16, bgra.bytesPerRow, bgra.byteCount, 255, 0, 0));
  EXPECT_EQ(gl.settledDraw(coordinator, target), bgra.expected);
  Rgb centre = pixelAt(gl.read(), 16, 8);
  EXPECT_TRUE(near(centre, bgra.expected == Outcome::direct ? Rgb{0, 0, 255} : kClearRgb, 1));
}

INSTANTIATE_TEST_SUITE_P(Strides, BgraBytesTest,
                         ::testing::Values(BgraCase{"Tight", 128, 128 * 16, Outcome::direct},
                                           BgraCase{"PaddedOddStride", 131, 131 * 16, Outcome::direct},
                                           BgraCase{"ShortStride", 124, 128 * 16, Outcome::clearColor},
                                           BgraCase{"ShortData", 128, 128 * 16 - 1, Outcome::clearColor}),
                         [](const ::testing::TestParamInfo<BgraCase>& info) { return std::string(info.param.name); });

TEST_F(RenderSurfaceTest, BgraPixelBufferKeepsChannelOrder) {
  DrawTarget target = gl.target(32, 32);
  show(makeSolidBgraBufferFrame(32, 32, 10, 128, 250));
  EXPECT_EQ(gl.settledDraw(coordinator, target), Outcome::direct);
  // The input 10, 128, 250 is B, G, R, which reads back as R 250, G 128, B 10.
  EXPECT_TRUE(near(pixelAt(gl.read(), 16, 16), {250, 128, 10}, 1));
}

TEST_F(RenderSurfaceTest, WiderPictureIsPillarBoxedAndLargerOneFills) {
  DrawTarget target = gl.target(2560, 1440);
  show(makeSolidBgraBufferFrame(1920, 1200, 255, 255, 255));
  ASSERT_EQ(gl.settledDraw(coordinator, target), Outcome::direct);
  QImage boxed = gl.read();
  // Scale 0.9 leaves bands of 128 pixels left and right.
  for (int x : {0, 120, 2440, 2559}) EXPECT_TRUE(near(pixelAt(boxed, x, 720), kClearRgb, 1)) << "x=" << x;
  // The picture is 2304 wide and spans x 128..2431. The sample points stay a few pixels away from
  // both band edges.
  for (int x : {136, 1280, 2423}) EXPECT_TRUE(near(pixelAt(boxed, x, 720), {255, 255, 255}, 1)) << "x=" << x;
  EXPECT_TRUE(near(pixelAt(boxed, 1280, 0), {255, 255, 255}, 1));

  // 3840x2160 has the drawable's 16:9 shape, so it is scaled down to cover every corner.
  show(makeSolidBgraBufferFrame(3840, 2160, 255, 255, 255, 2));
  ASSERT_EQ(gl.settledDraw(coordinator, target), Outcome::direct);
  QImage filled = gl.read();
  for (auto [x, y] : {std::pair{0, 0}, {2559, 0}, {0, 1439}, {2559, 1439}, {1280, 720}}) {
    EXPECT_TRUE(near(pixelAt(filled, x, y), {255, 255, 255}, 1)) << x << "," << y;
  }
}

struct UpscaleCase {
  const char* name;
  int width;
  int height;
  PixelBufferFormat layout;
  Outcome expected;
};

class UpscaleChoiceTest : public RenderSurfaceTest, public ::testing::WithParamInterface<UpscaleCase> {};

TEST_P(UpscaleChoiceTest, OnlySmallerFourTwoZeroOfTheSameShapeIsUpscaled) {
  const UpscaleCase& upscale = GetParam();
  DrawTarget target = gl.target(2560, 1440);
  // Luma 126 in video range is (126 - 16) * 255 / 219 ≈ 128 grey, which is checked at the centre
  // whichever path draws.
  auto grey = [](int, int) { return YCbCr{126, 128, 128}; };
  // uyvy is the only packed layout among these cases, so it alone selects the 4:2:2 builder.
  bool packed = upscale.layout == PixelBufferFormat::uyvy;
  show(packed ? makeYuv422Frame(upscale.width, upscale.height, upscale.layout, grey)
              : makeYuv420Frame(upscale.width, upscale.height, upscale.layout, grey));
  EXPECT_EQ(gl.settledDraw(coordinator, target), upscale.expected);
  // The scaler's input width is the picture width only while upscaling, and 0 after a direct draw.
  EXPECT_EQ(coordinator.currentInputWidth(), upscale.expected == Outcome::upscaled ? upscale.width : 0);
  EXPECT_TRUE(near(pixelAt(gl.read(), 1280, 720), {128, 128, 128}, 2));
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, UpscaleChoiceTest,
    ::testing::Values(UpscaleCase{"Nv12At720p", 1280, 720, PixelBufferFormat::nv12, Outcome::upscaled},
                      UpscaleCase{"I420At720p", 1280, 720, PixelBufferFormat::i420, Outcome::upscaled},
                      UpscaleCase{"OtherShape", 1920, 1200, PixelBufferFormat::nv12, Outcome::direct},
                      UpscaleCase{"Larger", 3840, 2160, PixelBufferFormat::nv12, Outcome::direct},
                      UpscaleCase{"PackedNever", 1280, 720, PixelBufferFormat::uyvy, Outcome::direct}),
    [](const ::testing::TestParamInfo<UpscaleCase>& info) { return std::string(info.param.name); });

TEST_F(RenderSurfaceTest, ScalerResourcesFollowTheInputAndAreDroppedWhenItStopsQualifying) {
  DrawTarget target = gl.target(2560, 1440);
  // Scaler state follows a new, smaller input. It is dropped when the BGRA frame, which here draws
  // directly, arrives.
  show(makeSolidYuv420Frame(1280, 720, {126, 128, 128}, 1));
  ASSERT_EQ(gl.settledDraw(coordinator, target), Outcome::upscaled);
  show(makeSolidYuv420Frame(640, 360, {126, 128, 128}, 2));
  ASSERT_EQ(gl.settledDraw(coordinator, target), Outcome::upscaled);
  EXPECT_EQ(coordinator.currentInputWidth(), 640);
  show(makeSolidBgraBufferFrame(640, 360, 0, 0, 0, 3));
  ASSERT_EQ(gl.settledDraw(coordinator, target), Outcome::direct);
  EXPECT_EQ(coordinator.currentInputWidth(), 0);
  EXPECT_EQ(coordinator.currentOutputWidth(), 0);
}

TEST_F(RenderSurfaceTest, RefreshWhileTheGpuIsBusyIsSkippedAndCounted) {
  DrawTarget target = gl.target(2560, 1440);
  show(makeSolidYuv420Frame(1280, 720, {126, 128, 128}));
  // The upscale passes over a 2560x1440 target keep the software rasteriser busy well past the
  // next call; retry a few times in case the scheduler stalls this thread for that long.
  int skipped = 0;
  // finish waits out earlier GPU work, so each attempt starts idle. The draw straight after the
  // upscaled one is expected to find that work still running, and the loop stops at the first
  // skip.
  for (int attempt = 0; attempt < 20 && skipped == 0; ++attempt) {
    gl.finish();
    ASSERT_EQ(coordinator.draw(target), Outcome::upscaled);
    std::uint64_t drawsBefore = coordinator.pacingWindow().count;
    if (coordinator.draw(target) == Outcome::skippedInFlight) {
      ++skipped;
      // A skipped draw is counted in skippedInFlight but not in the window's draw count.
      EXPECT_EQ(coordinator.pacingWindow().count, drawsBefore);
    }
  }
  ASSERT_EQ(skipped, 1);
  EXPECT_GE(coordinator.pacingWindow().skippedInFlight, 1u);
  gl.finish();
  // Once the GPU is idle again, the next draw goes ahead.
  EXPECT_NE(coordinator.draw(target), Outcome::skippedInFlight);
}

TEST_F(RenderSurfaceTest, PacingLineReachesTheDiagnosticsStoreAfterTwoSeconds) {
  DrawTarget target = gl.target(64, 64);
  show(makeSolidYuv420Frame(64, 64, {126, 128, 128}));
  auto start = std::chrono::steady_clock::now();
  // Draws every 20 ms until the coordinator posts work to the main thread, which the check below
  // shows takes at least two seconds.
  while (mainThread.pendingCount() == 0 && std::chrono::steady_clock::now() - start < std::chrono::seconds(30)) {
    gl.settledDraw(coordinator, target);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  // Until the posted work runs, the store still shows its waiting text.
  EXPECT_EQ(diagnostics.drawPacingText(), "Waiting for display draws");
  mainThread.drain();
  // After draining, the text is the pacing line, and that line appears once in the recent log.
  EXPECT_EQ(diagnostics.drawPacingText().rfind("[Metal][Pacing] draw=", 0), 0u) << diagnostics.drawPacingText();
  ASSERT_EQ(diagnostics.recentLogLines().size(), 1u);
  EXPECT_NE(diagnostics.recentLogLines().front().find(diagnostics.drawPacingText()), std::string::npos);
}

TEST_F(RenderSurfaceTest, OnlyTheFirstFiveRenderInputChoicesAreLogged) {
  std::mutex mutex;
  std::vector<std::string> lines;
  setLogObserver([&](const std::string& line) {
    std::lock_guard lock(mutex);
    if (line.find("makeRenderInput") != std::string::npos) lines.push_back(line);
  });
  DrawTarget target = gl.target(64, 64);
  // Seven distinct frames of the same 64x48 picture produce exactly five matching log lines. The
  // first names the yuv420 path and the size.
  for (std::uint64_t index = 1; index <= 7; ++index) {
    show(makeSolidYuv420Frame(64, 48, {126, 128, 128}, index));
    gl.settledDraw(coordinator, target);
  }
  setLogObserver(nullptr);
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_NE(lines.front().find("[Metal] makeRenderInput: path=yuv420 64×48"), std::string::npos) << lines.front();
}

TEST(RenderSurfaceWidget, DrawsContinuouslyAndAnnouncesEachRefresh) {
  RenderFrameStore store;
  RenderService service(store);
  service.prepare();
  ManualMainThread mainThread;
  ReceiverDiagnosticsStore diagnostics;
  service.render(makeSolidBgraBufferFrame(320, 180, 0, 200, 0));

  // The widget reads the same store the service wrote the green frame into, and each refreshed
  // signal is counted.
  RenderSurfaceWidget widget(store, mainThread, diagnostics);
  int refreshes = 0;
  QObject::connect(&widget, &RenderSurfaceWidget::refreshed, [&] { ++refreshes; });
  widget.resize(640, 360);
  widget.show();
  auto start = std::chrono::steady_clock::now();
  // Pumps the event loop until three refreshes have happened, giving up after 60 s.
  while (refreshes < 3 && std::chrono::steady_clock::now() - start < std::chrono::seconds(60)) {
    QApplication::processEvents(QEventLoop::AllEvents, 50);
  }
  ASSERT_GE(refreshes, 3);
  EXPECT_GE(widget.paintCount(), 3u);
  EXPECT_EQ(widget.lastDrawOutcome(), Outcome::direct);
  QImage image = widget.grabFramebuffer().convertToFormat(QImage::Format_RGB888);
  ASSERT_FALSE(image.isNull());
  // 320x180 in 640x360 has the same shape, so the frame fills the widget and even the corner pixel
  // is green.
  EXPECT_TRUE(near(pixelAt(image, image.width() / 2, image.height() / 2), {0, 200, 0}, 1));
  EXPECT_TRUE(near(pixelAt(image, 0, 0), {0, 200, 0}, 1));
  widget.hide();
}

}  // namespace
}  // namespace halvane
