#pragma once

#include <QOpenGLWidget>
#include <QSurfaceFormat>
#include <QTimer>
#include <cstdint>

#include "presentation/render_surface_coordinator.h"

namespace halvane {

// The GPU view: a GL widget that draws continuously, one draw per display refresh, through its
// coordinator, and announces each refresh for the cursor overlay.
class RenderSurfaceWidget : public QOpenGLWidget {
  Q_OBJECT

 public:
  RenderSurfaceWidget(RenderFrameStore& store, MainThread& mainThread, ReceiverDiagnosticsStore& diagnostics,
                      QWidget* parent = nullptr);
  ~RenderSurfaceWidget() override;

  // OpenGL 3.3 core with swap interval 1. The application sets it as the default format before
  // its first window so that the window's own swaps are synchronised as well.
  static QSurfaceFormat surfaceFormat();

  // Draws no more often than this; at or above the screen's rate every refresh draws.
  void setPreferredFramesPerSecond(int framesPerSecond);
  int preferredFramesPerSecond() const { return preferredFramesPerSecond_; }

  RenderSurfaceCoordinator& coordinator() { return coordinator_; }
  RenderSurfaceCoordinator::DrawOutcome lastDrawOutcome() const { return lastDrawOutcome_; }
  std::uint64_t paintCount() const { return paintCount_; }

 signals:
  // Once per presented frame, on the main thread.
  void refreshed();

 protected:
  void initializeGL() override;
  void paintGL() override;

 private:
  void scheduleNextDraw();
  void releaseGraphics();

  RenderSurfaceCoordinator coordinator_;
  RenderSurfaceCoordinator::DrawOutcome lastDrawOutcome_ = RenderSurfaceCoordinator::DrawOutcome::notReady;
  std::uint64_t paintCount_ = 0;
  int preferredFramesPerSecond_ = 120;
  std::uint64_t lastPaintNanoseconds_ = 0;
  QTimer pacingTimer_;
};

}  // namespace halvane
