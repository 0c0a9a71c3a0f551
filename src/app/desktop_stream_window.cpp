/*
 * Builds the stream window around a render container and decides where it first appears. The
 * constructor lays the container out edge to edge and wires the shortcuts. present() gets the
 * window's screen from targetScreenFrame and a rectangle on it from preferredFrame before showing,
 * and a close hands control to the owner's callback.
 */
#include "app/desktop_stream_window.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeySequence>
#include <QScreen>
#include <QShortcut>
#include <QVBoxLayout>
#include <QWindow>
#include <algorithm>

namespace halvane {

DesktopStreamWindow::DesktopStreamWindow(RenderFrameStore& frameStore, ReceiverCursorStore& cursorStore,
                                         const Preferences& preferences, MainThread& mainThread,
                                         ReceiverDiagnosticsStore& diagnostics)
    : container_(new ReceiverRenderContainerView(frameStore, cursorStore, preferences, mainThread, diagnostics)) {
  setWindowTitle("Halvane");
  setMinimumSize(300, 200);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(container_);

  // Both key sequences call toggleFullScreen. The shortcuts are parented to the window, which owns
  // them.
  for (const QKeySequence& keys : {QKeySequence(Qt::Key_F11), QKeySequence(Qt::CTRL | Qt::META | Qt::Key_F)}) {
    connect(new QShortcut(keys, this), &QShortcut::activated, this, &DesktopStreamWindow::toggleFullScreen);
  }
  // Quit goes through close(), so it reaches closeEvent and the owner's callback just as closing
  // the window does.
  connect(new QShortcut(QKeySequence::Quit, this), &QShortcut::activated, this, &QWidget::close);
}

QRect DesktopStreamWindow::preferredFrame(const std::optional<QRect>& screenFrame) {
  if (!screenFrame) return {0, 0, 1280, 800};
  // On a 1920 x 1080 screen this gives 1536 x 864 at (192, 108). On 1024 x 768 the width floor
  // wins, giving 960 x 614 at (32, 77).
  const int width = std::max(screenFrame->width() * 4 / 5, 960);
  const int height = std::max(screenFrame->height() * 4 / 5, 600);
  return {screenFrame->x() + (screenFrame->width() - width) / 2, screenFrame->y() + (screenFrame->height() - height) / 2,
          width, height};
}

std::optional<QRect> DesktopStreamWindow::targetScreenFrame() const {
  const QWindow* handle = windowHandle();
  QScreen* screen = handle != nullptr ? handle->screen() : nullptr;
  if (screen == nullptr) screen = QGuiApplication::primaryScreen();
  if (screen == nullptr && !QGuiApplication::screens().isEmpty()) screen = QGuiApplication::screens().first();
  if (screen == nullptr) return std::nullopt;
  return screen->geometry();
}

void DesktopStreamWindow::present() {
  // Only a hidden, windowed window is resized, so presenting it again keeps the size and place it
  // already has.
  if (!isVisible() && !isFullScreen()) setGeometry(preferredFrame(targetScreenFrame()));
  show();
  raise();
  activateWindow();
}

void DesktopStreamWindow::toggleFullScreen() {
  if (isFullScreen()) {
    showNormal();
  } else {
    showFullScreen();
  }
}

void DesktopStreamWindow::closeEvent(QCloseEvent* event) {
  event->accept();
  if (onCloseRequest_) onCloseRequest_();
}

}  // namespace halvane
