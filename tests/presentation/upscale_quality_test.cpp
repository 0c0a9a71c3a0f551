/*
 * Tests whether the renderer's spatial upscaler restores a detailed greyscale picture more
 * faithfully than plain bilinear enlargement. A seeded 2560x1440 picture is drawn with Qt, halved
 * by 2x2 averaging and sent to the renderer as an NV12 frame with neutral chroma. The renderer
 * draws the frame into an offscreen target of the full size. A CPU bilinear enlargement of the
 * same half-size picture serves as the baseline. Both results are scored by PSNR against the
 * original, converted to displayed grey levels, and the renderer must score higher.
 */
#include <gtest/gtest.h>

#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "gl_test_support.h"
#include "session/render_service.h"
#include "test_frames.h"

namespace halvane {
namespace {

// Both dimensions are even, so halving is exact and every small pixel covers one whole 2x2 block.
constexpr int kWidth = 2560;
constexpr int kHeight = 1440;

// Video-range luma of a picture with hard and soft edges at every angle, fine lines, curves and
// smooth shading: what a desktop shows.
std::vector<std::uint8_t> detailedLuma() {
  QImage image(kWidth, kHeight, QImage::Format_Grayscale8);
  QLinearGradient background(0, 0, kWidth, kHeight);
  background.setColorAt(0, QColor(40, 40, 40));
  background.setColorAt(1, QColor(200, 200, 200));
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.fillRect(image.rect(), background);
  // The fixed seed makes the 900 shapes, and so the reference picture and both scores, the same on
  // every run.
  std::mt19937 random(7);
  auto uniform = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
  for (int shape = 0; shape < 900; ++shape) {
    // The three random channels are painted into a Grayscale8 image, so only the resulting grey
    // level is kept.
    QColor grey(uniform(0, 255), uniform(0, 255), uniform(0, 255));
    QPointF centre(uniform(0, kWidth), uniform(0, kHeight));
    // shape % 4 cycles through lines, filled ellipses, rotated filled rectangles and stroked cubic
    // curves, 225 of each.
    switch (shape % 4) {
      case 0:
        painter.setPen(QPen(grey, uniform(1, 4)));
        painter.drawLine(centre, centre + QPointF(uniform(-300, 300), uniform(-300, 300)));
        break;
      case 1:
        painter.setPen(Qt::NoPen);
        painter.setBrush(grey);
        painter.drawEllipse(centre, uniform(4, 60), uniform(4, 60));
        break;
      case 2: {
        // save and restore keep this shape's translation and rotation from carrying over to later
        // shapes.
        painter.save();
        painter.translate(centre);
        painter.rotate(uniform(0, 359));
        painter.setPen(Qt::NoPen);
        painter.setBrush(grey);
        painter.drawRect(QRectF(0, 0, uniform(6, 120), uniform(3, 40)));
        painter.restore();
        break;
      }
      default: {
        QPainterPath curve(centre);
        curve.cubicTo(centre + QPointF(uniform(-200, 200), uniform(-200, 200)),
                      centre + QPointF(uniform(-200, 200), uniform(-200, 200)),
                      centre + QPointF(uniform(-200, 200), uniform(-200, 200)));
        painter.setPen(QPen(grey, 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(curve);
      }
    }
  }
  // Painting is ended before the scan lines are read, so every shape is in the image by then.
  painter.end();
  std::vector<std::uint8_t> luma(static_cast<std::size_t>(kWidth) * kHeight);
  for (int y = 0; y < kHeight; ++y) {
    const std::uint8_t* row = image.constScanLine(y);
    // Maps full range 0..255 onto video range 16..235 with integer division: 0 gives 16, 255 gives
    // 235, and 128 gives 16 + 28032 / 255 = 16 + 109 = 125.
    for (int x = 0; x < kWidth; ++x) luma[static_cast<std::size_t>(y) * kWidth + x] = static_cast<std::uint8_t>(16 + row[x] * 219 / 255);
  }
  return luma;
}

// The grey level the renderer shows for a video-range luma value.
double shownGrey(double luma) { return std::clamp(1.1644 * (luma - 16.0), 0.0, 255.0); }

// The green channel of each shown pixel stands for its grey level; a perfect match gives zero
// error, and 255² / 0 makes the result infinite.
double psnr(const std::vector<double>& reference, const QImage& shown) {
  double squaredError = 0;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      double difference = reference[static_cast<std::size_t>(y) * kWidth + x] - qGreen(shown.pixel(x, y));
      squaredError += difference * difference;
    }
  }
  return 10 * std::log10(255.0 * 255.0 / (squaredError / (kWidth * kHeight)));
}

// Candidate values are rounded to whole levels before comparison, so this score is on the same
// integer scale as the rounded reference and the read-back image.
double psnr(const std::vector<double>& reference, const std::vector<double>& candidate) {
  double squaredError = 0;
  for (std::size_t i = 0; i < reference.size(); ++i) {
    double difference = reference[i] - std::round(candidate[i]);
    squaredError += difference * difference;
  }
  return 10 * std::log10(255.0 * 255.0 / (squaredError / static_cast<double>(reference.size())));
}

TEST(SpatialUpscaler, RestoresAHalvedPictureBetterThanBilinearSampling) {
  OffscreenGl gl;
  ASSERT_TRUE(gl.valid());
  std::vector<std::uint8_t> original = detailedLuma();

  constexpr int kSmallWidth = kWidth / 2;
  constexpr int kSmallHeight = kHeight / 2;
  std::vector<std::uint8_t> small(static_cast<std::size_t>(kSmallWidth) * kSmallHeight);
  for (int y = 0; y < kSmallHeight; ++y) {
    for (int x = 0; x < kSmallWidth; ++x) {
      // The +2 makes the integer division round to nearest: 10, 10, 11, 11 sum to 42, and (42 + 2)
      // / 4 gives 11.
      auto at = [&](int dx, int dy) { return original[static_cast<std::size_t>(2 * y + dy) * kWidth + 2 * x + dx]; };
      small[static_cast<std::size_t>(y) * kSmallWidth + x] =
          static_cast<std::uint8_t>((at(0, 0) + at(1, 0) + at(0, 1) + at(1, 1) + 2) / 4);
    }
  }

  // Plain bilinear enlargement with pixel centres aligned and edges clamped, as a sampler does.
  std::vector<double> bilinear(original.size());
  for (int y = 0; y < kHeight; ++y) {
    // Output pixel centres are mapped onto source centres: y = 0 gives -0.25, clamped to 0, and y
    // = 3 gives 1.25, so y0 = 1 and fy = 0.25; the clamp repeats the edge rows.
    double sourceY = std::clamp((y + 0.5) / 2 - 0.5, 0.0, kSmallHeight - 1.0);
    int y0 = static_cast<int>(sourceY);
    // y1 is clamped as well, so the last row blends with itself instead of reading past the
    // picture.
    int y1 = std::min(y0 + 1, kSmallHeight - 1);
    double fy = sourceY - y0;
    for (int x = 0; x < kWidth; ++x) {
      double sourceX = std::clamp((x + 0.5) / 2 - 0.5, 0.0, kSmallWidth - 1.0);
      int x0 = static_cast<int>(sourceX);
      int x1 = std::min(x0 + 1, kSmallWidth - 1);
      double fx = sourceX - x0;
      auto s = [&](int sx, int sy) { return static_cast<double>(small[static_cast<std::size_t>(sy) * kSmallWidth + sx]); };
      double value = (s(x0, y0) * (1 - fx) + s(x1, y0) * fx) * (1 - fy) + (s(x0, y1) * (1 - fx) + s(x1, y1) * fx) * fy;
      // Stored as unrounded display levels; the vector PSNR overload rounds them.
      bilinear[static_cast<std::size_t>(y) * kWidth + x] = shownGrey(value);
    }
  }
  std::vector<double> reference(original.size());
  // The original luma is converted to display levels and rounded, the same scale both candidates
  // are judged on.
  for (std::size_t i = 0; i < original.size(); ++i) reference[i] = std::round(shownGrey(original[i]));

  // The render service and the surface coordinator share this frame store; attach must succeed
  // before any frame can be drawn.
  RenderFrameStore store;
  RenderService service(store);
  service.prepare();
  ManualMainThread mainThread;
  ReceiverDiagnosticsStore diagnostics;
  RenderSurfaceCoordinator coordinator(store, mainThread, diagnostics);
  ASSERT_TRUE(coordinator.attach());
  // The half-size luma goes in unchanged, with 128 in both chroma channels.
  service.render(makeYuv420Frame(kSmallWidth, kSmallHeight, PixelBufferFormat::nv12, [&](int x, int y) {
    return YCbCr{small[static_cast<std::size_t>(y) * kSmallWidth + x], 128, 128};
  }));
  DrawTarget target = gl.target(kWidth, kHeight);
  // The target is twice the frame's size in each direction, and the coordinator must report the
  // upscaled outcome, so the scored image has passed through the upscaler.
  ASSERT_EQ(gl.settledDraw(coordinator, target), RenderSurfaceCoordinator::DrawOutcome::upscaled);
  QImage upscaled = gl.read();
  coordinator.release();

  double ours = psnr(reference, upscaled);
  double plain = psnr(reference, bilinear);
  // Both scores are recorded as test properties and printed, so the margin can be seen even when
  // the test passes.
  RecordProperty("psnr_edge_adaptive_db", std::to_string(ours));
  RecordProperty("psnr_bilinear_db", std::to_string(plain));
  std::printf("PSNR edge-adaptive %.3f dB, bilinear %.3f dB\n", ours, plain);
  // Only the ordering is checked; no minimum margin in decibels is required.
  EXPECT_GT(ours, plain);
}

}  // namespace
}  // namespace halvane
