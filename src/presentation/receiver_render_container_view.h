#pragma once

#include <QWidget>

#include "presentation/receiver_cursor_overlay_host_view.h"
#include "presentation/render_surface_widget.h"

namespace halvane {

// The video area of the stream window: the GL view with the cursor overlay above it, both filling
// the container. Mouse events pass through to whatever lies behind. The GL view's draw rate
// follows the refresh rate of the screen the window is on.
class ReceiverRenderContainerView : public QWidget {
  Q_OBJECT

 public:
  ReceiverRenderContainerView(RenderFrameStore& frameStore, ReceiverCursorStore& cursorStore,
                              const Preferences& preferences, MainThread& mainThread,
                              ReceiverDiagnosticsStore& diagnostics, QWidget* parent = nullptr);

  RenderSurfaceWidget* metalView() const { return metalView_; }
  ReceiverCursorOverlayHostView* cursorOverlayView() const { return cursorOverlayView_; }
  int configuredRefreshRate() const { return configuredRefreshRate_; }

  // Shows the overlay, restarts its driver as needed and refreshes it once.
  void updateCursorOverlay();

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void layoutChildren();
  void refreshPreferredFrameRate();

  ReceiverCursorOverlayHostView* cursorOverlayView_;
  RenderSurfaceWidget* metalView_;
  int configuredRefreshRate_ = 0;
  QMetaObject::Connection screenChange_;
};

}  // namespace halvane
