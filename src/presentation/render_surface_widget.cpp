/*
 * Draws the coordinator's output into a GL 3.3 core, double-buffered, vsync'd widget and keeps a
 * continuous draw loop going. Each swap emits `refreshed` and schedules the next paint, either at
 * once through `update()` or after a single-shot precise timer that caps the rate at the preferred
 * frames per second. GL objects are released through the coordinator when the context is about to
 * be destroyed and again in the destructor.
 */
#include "presentation/render_surface_widget.h"

#include <QOpenGLContext>
#include <algorithm>
#include <cmath>

#include "support/clock.h"

namespace halvane {

RenderSurfaceWidget::RenderSurfaceWidget(RenderFrameStore& store, MainThread& mainThread,
                                         ReceiverDiagnosticsStore& diagnostics, QWidget* parent)
    : QOpenGLWidget(parent), coordinator_(store, mainThread, diagnostics) {
  setFormat(surfaceFormat());
  // A refresh skipped because the GPU is behind must keep showing the previous picture.
  setUpdateBehavior(QOpenGLWidget::PartialUpdate);
  pacingTimer_.setSingleShot(true);
  pacingTimer_.setTimerType(Qt::PreciseTimer);
  // `qOverload<>` picks the argument-free `update()`, since `QWidget::update` is overloaded.
  connect(&pacingTimer_, &QTimer::timeout, this, qOverload<>(&QWidget::update));
  // The loop advances only on a swap, so a paint that never presents stops further scheduling.
  connect(this, &QOpenGLWidget::frameSwapped, this, [this] {
    emit refreshed();
    scheduleNextDraw();
  });
}

RenderSurfaceWidget::~RenderSurfaceWidget() {
  releaseGraphics();
  // QOpenGLWidget's own destructor destroys the context after this part of the object is gone.
  if (context() != nullptr) disconnect(context(), nullptr, this, nullptr);
}

QSurfaceFormat RenderSurfaceWidget::surfaceFormat() {
  QSurfaceFormat format;
  format.setRenderableType(QSurfaceFormat::OpenGL);
  format.setVersion(3, 3);
  format.setProfile(QSurfaceFormat::CoreProfile);
  format.setSwapInterval(1);
  format.setSwapBehavior(QSurfaceFormat::DoubleBuffer);
  return format;
}

void RenderSurfaceWidget::setPreferredFramesPerSecond(int framesPerSecond) {
  preferredFramesPerSecond_ = std::max(1, framesPerSecond);
}

void RenderSurfaceWidget::initializeGL() {
  // `UniqueConnection` keeps a repeated `initializeGL` on the same context from connecting the
  // release twice.
  connect(context(), &QOpenGLContext::aboutToBeDestroyed, this, &RenderSurfaceWidget::releaseGraphics,
          Qt::UniqueConnection);
  coordinator_.attach();
}

void RenderSurfaceWidget::paintGL() {
  lastPaintNanoseconds_ = monotonicNanoseconds();
  ++paintCount_;
  qreal ratio = devicePixelRatioF();
  // The coordinator works in device pixels, so logical size is scaled by the pixel ratio and
  // rounded.
  DrawTarget target{defaultFramebufferObject(), static_cast<int>(std::lround(width() * ratio)),
                    static_cast<int>(std::lround(height() * ratio))};
  lastDrawOutcome_ = coordinator_.draw(target);
}

void RenderSurfaceWidget::scheduleNextDraw() {
  // At 120 frames per second the period is 8,333,333 ns.
  std::uint64_t period = 1'000'000'000ull / static_cast<std::uint64_t>(preferredFramesPerSecond_);
  std::uint64_t elapsed = monotonicNanoseconds() - lastPaintNanoseconds_;
  // A millisecond of slack keeps a draw rate equal to the refresh rate from missing refreshes.
  if (elapsed + 1'000'000 >= period) {
    update();
    return;
  }
  // At 120 frames per second with 3 ms elapsed, this waits (8,333,333 − 3,000,000) / 1,000,000 = 5
  // ms, truncated.
  pacingTimer_.start(static_cast<int>((period - elapsed) / 1'000'000));
}

void RenderSurfaceWidget::releaseGraphics() {
  // Without a context there is nothing to release; `makeCurrent` is needed because the
  // coordinator's release deletes GL objects.
  if (context() == nullptr) return;
  makeCurrent();
  coordinator_.release();
  doneCurrent();
}

}  // namespace halvane
