#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <link.h>

#include <QApplication>
#include <QImage>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>
#include <QOpenGLFunctions>
#include <cstdint>
#include <memory>
#include <string_view>

#include "presentation/render_surface_coordinator.h"
#include "presentation/render_surface_widget.h"

namespace halvane {

// Mesa unloads its GL driver when Qt closes the display, and the driver's allocations for the
// life of the process would then reach LeakSanitizer from an unknown module, past every
// suppression. Pinning the driver keeps them attributable to it.
inline void keepGlDriverLoaded() {
  dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void*) {
        if (std::string_view(info->dlpi_name).ends_with("_dri.so")) {
          dlopen(info->dlpi_name, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
        }
        return 0;
      },
      nullptr);
}

// One QApplication for the whole test binary, made before any test and after the default
// surface format is set.
class QtApplicationEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    QSurfaceFormat::setDefaultFormat(RenderSurfaceWidget::surfaceFormat());
    static int argc = 1;
    static char name[] = "presentation_gl_tests";
    static char* argv[] = {name, nullptr};
    application_ = std::make_unique<QApplication>(argc, argv);
  }
  void TearDown() override {
    keepGlDriverLoaded();
    application_.reset();
  }

 private:
  std::unique_ptr<QApplication> application_;
};

// A current 3.3 core context on an offscreen surface, with a framebuffer object to draw into and
// read back from.
class OffscreenGl {
 public:
  OffscreenGl() {
    surface_.setFormat(RenderSurfaceWidget::surfaceFormat());
    surface_.create();
    context_.setFormat(RenderSurfaceWidget::surfaceFormat());
    valid_ = context_.create() && context_.makeCurrent(&surface_);
  }
  ~OffscreenGl() {
    if (valid_) context_.makeCurrent(&surface_);
    framebuffer_.reset();
    if (valid_) context_.doneCurrent();
  }

  bool valid() const { return valid_; }

  DrawTarget target(int width, int height) {
    framebuffer_ = std::make_unique<QOpenGLFramebufferObject>(width, height, QOpenGLFramebufferObject::NoAttachment,
                                                              GL_TEXTURE_2D, GL_RGBA8);
    return {framebuffer_->handle(), width, height};
  }

  void finish() { context_.functions()->glFinish(); }

  // Top row first, as the picture is shown.
  QImage read() {
    finish();
    return framebuffer_->toImage().convertToFormat(QImage::Format_RGB888);
  }

  // Waits for the GPU before and after, so that the one-frame-in-flight rule never skips it.
  RenderSurfaceCoordinator::DrawOutcome settledDraw(RenderSurfaceCoordinator& coordinator, const DrawTarget& target) {
    finish();
    auto outcome = coordinator.draw(target);
    finish();
    return outcome;
  }

 private:
  QOffscreenSurface surface_;
  QOpenGLContext context_;
  std::unique_ptr<QOpenGLFramebufferObject> framebuffer_;
  bool valid_ = false;
};

struct Rgb {
  int r;
  int g;
  int b;
};

inline Rgb pixelAt(const QImage& image, int x, int y) {
  QRgb value = image.pixel(x, y);
  return {qRed(value), qGreen(value), qBlue(value)};
}

inline ::testing::AssertionResult near(Rgb actual, Rgb expected, int tolerance) {
  if (std::abs(actual.r - expected.r) <= tolerance && std::abs(actual.g - expected.g) <= tolerance &&
      std::abs(actual.b - expected.b) <= tolerance) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "got (" << actual.r << ", " << actual.g << ", " << actual.b
                                       << "), expected (" << expected.r << ", " << expected.g << ", "
                                       << expected.b << ") within " << tolerance;
}

inline constexpr Rgb kClearRgb{20, 26, 36};

}  // namespace halvane
