/*
 * Assembles the stream window's video area from two children: the GL view, and the cursor overlay
 * parented after it so it lies on top. Both are kept at the container's full rectangle. Resizes,
 * shows and screen changes all run layoutChildren, which also re-derives the GL view's draw rate
 * from the current screen's refresh rate and refreshes the overlay. The screen-change hookup waits
 * for a show that finds a native window, because the window handle may not exist earlier.
 */
#include "presentation/receiver_render_container_view.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWindow>

#include "presentation/preferred_frame_rate.h"
#include "support/log.h"

namespace halvane {

ReceiverRenderContainerView::ReceiverRenderContainerView(RenderFrameStore& frameStore,
                                                         ReceiverCursorStore& cursorStore,
                                                         const Preferences& preferences, MainThread& mainThread,
                                                         ReceiverDiagnosticsStore& diagnostics, QWidget* parent)
    : QWidget(parent),
      cursorOverlayView_(new ReceiverCursorOverlayHostView(cursorStore, preferences)),
      metalView_(new RenderSurfaceWidget(frameStore, mainThread, diagnostics)) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setFocusPolicy(Qt::NoFocus);
  setAutoFillBackground(true);
  QPalette black = palette();
  black.setColor(QPalette::Window, Qt::black);
  setPalette(black);

  // 120 stands only until refreshPreferredFrameRate, a few lines down, derives a rate different
  // from configuredRefreshRate_, which starts at 0.
  metalView_->setPreferredFramesPerSecond(120);
  metalView_->setAttribute(Qt::WA_TransparentForMouseEvents);
  metalView_->setParent(this);
  // rect() may still be empty here; resizeEvent applies the real size later.
  metalView_->setGeometry(rect());
  refreshPreferredFrameRate();
  // Children stack in the order they are parented: the overlay lies above the GL view.
  cursorOverlayView_->setParent(this);
  cursorOverlayView_->setGeometry(rect());
  cursorOverlayView_->setRefreshSource(metalView_);
  updateCursorOverlay();
}

void ReceiverRenderContainerView::updateCursorOverlay() {
  cursorOverlayView_->setVisible(true);
  cursorOverlayView_->syncPresentationDriverState();
  if (!cursorOverlayView_->isHidden()) cursorOverlayView_->refreshCursorPresentation();
}

void ReceiverRenderContainerView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  layoutChildren();
}

void ReceiverRenderContainerView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  QWindow* window = this->window()->windowHandle();
  // A default-constructed connection tests false, so the lambda is connected once however often
  // the view is shown.
  if (window != nullptr && !screenChange_) {
    screenChange_ = connect(window, &QWindow::screenChanged, this, [this] { layoutChildren(); });
  }
  layoutChildren();
  cursorOverlayView_->syncPresentationDriverState();
}

void ReceiverRenderContainerView::layoutChildren() {
  metalView_->setGeometry(rect());
  cursorOverlayView_->setGeometry(rect());
  refreshPreferredFrameRate();
  if (!cursorOverlayView_->isHidden()) cursorOverlayView_->refreshCursorPresentation();
}

void ReceiverRenderContainerView::refreshPreferredFrameRate() {
  QWindow* window = this->window()->windowHandle();
  // Falls back to the primary screen when there is no window or it has no screen yet; with no
  // screen at all the rate is derived from an empty optional.
  QScreen* screen = window != nullptr && window->screen() != nullptr ? window->screen() : QGuiApplication::primaryScreen();
  int rate = preferredFrameRate(screen != nullptr ? std::optional<double>(screen->refreshRate()) : std::nullopt);
  // An unchanged rate returns early, so repeated layouts neither reset the GL view's rate nor log.
  if (rate == configuredRefreshRate_) return;
  configuredRefreshRate_ = rate;
  metalView_->setPreferredFramesPerSecond(rate);
  logLine("[Metal]", "preferred display draw rate: " + std::to_string(rate) + "Hz");
}

}  // namespace halvane
