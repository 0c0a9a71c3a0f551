/*
 * Draws the remote pointer as a label over the streamed picture, in a widget that takes no mouse
 * or focus. Refreshes are driven by the render surface's refreshed signal when the surface is
 * visible, and otherwise by a 16 ms timer, never both at once. syncPresentationDriverState picks
 * between them on show, hide and source changes. Each refresh reads the cursor store and the
 * prediction preferences, asks CursorPresentationLogic for a decision, and then wakes the local
 * pointer, rebuilds the driver or places the label. Pointer images are PNG data from the sender,
 * decoded only when their signature changes and rejected when their sizes are out of bounds.
 */
#include "presentation/receiver_cursor_overlay_host_view.h"

#include <QBuffer>
#include <QCursor>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QPainterPath>
#include <cmath>

#include "presentation/cursor_prediction_settings.h"
#include "presentation/render_surface_widget.h"
#include "support/clock.h"

namespace halvane {
namespace {

// Pointer images come from the sender; these bounds keep a hostile one from taking the memory.
constexpr double kMaximumCursorPoints = 512;
constexpr int kMaximumCursorPixels = 1024;
constexpr int kRefreshTimerIntervalMilliseconds = 16;  // 60 Hz

std::optional<QImage> decodeCursorImage(const CursorAppearancePayload& appearance) {
  // Sizes in points must be finite, positive and at most 512, and the hot spot finite, before any
  // decoding is tried.
  for (double value : {appearance.widthPoints, appearance.heightPoints}) {
    if (!std::isfinite(value) || value <= 0 || value > kMaximumCursorPoints) return std::nullopt;
  }
  if (!std::isfinite(appearance.hotSpotX) || !std::isfinite(appearance.hotSpotY)) return std::nullopt;
  // fromRawData does not copy; the bytes stay valid because the payload outlives the buffer and
  // reader in this function.
  QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(appearance.pngData.data()),
                                             static_cast<qsizetype>(appearance.pngData.size()));
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer, "png");
  // QImageReader reads the size from the header, so oversized images are refused before their
  // pixels are decoded.
  QSize size = reader.size();
  if (!size.isValid() || size.width() > kMaximumCursorPixels || size.height() > kMaximumCursorPixels) {
    return std::nullopt;
  }
  QImage image = reader.read();
  if (image.isNull()) return std::nullopt;
  return image;
}

}  // namespace

ReceiverCursorOverlayHostView::ReceiverCursorOverlayHostView(ReceiverCursorStore& store,
                                                             const Preferences& preferences, QWidget* parent)
    : QWidget(parent),
      store_(store),
      preferences_(preferences),
      cursorImageView_(new QLabel(this)),
      localPointerWake_([] { QCursor::setPos(QCursor::pos()); }) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setAttribute(Qt::WA_NoSystemBackground);
  setFocusPolicy(Qt::NoFocus);
  cursorImageView_->setAttribute(Qt::WA_TransparentForMouseEvents);
  cursorImageView_->setScaledContents(true);
  cursorImageView_->hide();
}

ReceiverCursorOverlayHostView::~ReceiverCursorOverlayHostView() {
  stopDisplayLink();
  stopRefreshTimer();
}

void ReceiverCursorOverlayHostView::setRefreshSource(RenderSurfaceWidget* source) {
  // The connection to the old source is dropped before the pointer changes, so it cannot outlive
  // the switch.
  stopDisplayLink();
  refreshSource_ = source;
  syncPresentationDriverState();
}

void ReceiverCursorOverlayHostView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  syncPresentationDriverState();
}

void ReceiverCursorOverlayHostView::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  syncPresentationDriverState();
}

void ReceiverCursorOverlayHostView::syncPresentationDriverState() {
  if (!isVisible()) {
    stopDisplayLink();
    stopRefreshTimer();
    return;
  }
  // The timer is stopped only once the display link is running, so the overlay is never left
  // without a driver while visible.
  if (startDisplayLinkIfPossible()) {
    stopRefreshTimer();
  } else {
    syncRefreshTimerState();
  }
}

bool ReceiverCursorOverlayHostView::startDisplayLinkIfPossible() {
  if (refreshSource_.isNull() || !refreshSource_->isVisible()) {
    stopDisplayLink();
    return false;
  }
  // An existing connection is reused; the source is asked to repaint so that refreshes start
  // without waiting for other activity.
  if (!displayLink_) {
    displayLink_ = connect(refreshSource_.data(), &RenderSurfaceWidget::refreshed, this,
                           &ReceiverCursorOverlayHostView::scheduleDisplayLinkedRefresh);
  }
  if (displayLink_) refreshSource_->update();
  return static_cast<bool>(displayLink_);
}

void ReceiverCursorOverlayHostView::stopDisplayLink() {
  if (displayLink_) disconnect(displayLink_);
  displayLink_ = {};
}

void ReceiverCursorOverlayHostView::scheduleDisplayLinkedRefresh() {
  {
    std::lock_guard lock(displayLinkStateLock_);
    if (displayLinkRefreshScheduled_) return;
    displayLinkRefreshScheduled_ = true;
  }
  QMetaObject::invokeMethod(
      this,
      [this] {
        {
          std::lock_guard lock(displayLinkStateLock_);
          displayLinkRefreshScheduled_ = false;
        }
        refreshCursorPresentation();
      },
      Qt::QueuedConnection);
}

void ReceiverCursorOverlayHostView::syncRefreshTimerState() {
  // An existing timer is kept as it is.
  if (refreshTimer_ != nullptr) return;
  refreshTimer_ = new QTimer(this);
  refreshTimer_->setTimerType(Qt::PreciseTimer);
  refreshTimer_->setInterval(kRefreshTimerIntervalMilliseconds);
  connect(refreshTimer_, &QTimer::timeout, this, &ReceiverCursorOverlayHostView::refreshCursorPresentation);
  refreshTimer_->start();
  // One immediate queued refresh so the pointer updates without waiting for the first tick.
  QMetaObject::invokeMethod(this, &ReceiverCursorOverlayHostView::refreshCursorPresentation, Qt::QueuedConnection);
}

void ReceiverCursorOverlayHostView::stopRefreshTimer() {
  if (refreshTimer_ == nullptr) return;
  refreshTimer_->stop();
  // deleteLater rather than delete: this can run from inside the timer's own timeout, through
  // refreshCursorPresentation and recoverRefreshDriver. Disconnecting stops any further ticks from
  // reaching this view.
  refreshTimer_->disconnect();
  refreshTimer_->deleteLater();
  refreshTimer_ = nullptr;
}

void ReceiverCursorOverlayHostView::recoverRefreshDriver() {
  {
    std::lock_guard lock(displayLinkStateLock_);
    // Cleared so that a refresh left pending by the old driver cannot block the new one.
    displayLinkRefreshScheduled_ = false;
  }
  stopDisplayLink();
  stopRefreshTimer();
  syncPresentationDriverState();
}

void ReceiverCursorOverlayHostView::refreshCursorPresentation() {
  // A view with no area cannot place the pointer.
  if (width() <= 0 || height() <= 0) {
    cursorImageView_->hide();
    return;
  }
  std::uint64_t now = monotonicNanoseconds();
  // Read on every refresh, so a changed preference applies at the next one.
  CursorPresentationLogic::Settings settings{NetworkProtocol::enableCursorPrediction(preferences_),
                                             NetworkProtocol::cursorPredictionStrength(preferences_)};
  CursorPresentationStep step = logic_.step(store_.snapshot(), now, [this] { return store_.history(); }, settings);
  // Wake and driver recovery come before placement, and they still run when the pointer ends up
  // hidden.
  if (step.postLocalWake && localPointerWake_) localPointerWake_();
  if (step.rebuildRefreshDriver) recoverRefreshDriver();
  // A pointer image that fails to decode hides the pointer rather than showing a wrong one.
  if (!step.show || !updateCursorAppearanceIfNeeded(step.appearance)) {
    cursorImageView_->hide();
    return;
  }
  CursorPoint origin = cursorImageOrigin(step.position, width(), height(), displayedHotSpot_);
  // The label takes the image's size in points, and scaled contents fit the pixmap to it.
  cursorImageView_->setGeometry(static_cast<int>(std::lround(origin.x)), static_cast<int>(std::lround(origin.y)),
                                static_cast<int>(std::lround(displayedCursorSize_.width)),
                                static_cast<int>(std::lround(displayedCursorSize_.height)));
  cursorImageView_->show();
}

bool ReceiverCursorOverlayHostView::updateCursorAppearanceIfNeeded(
    const std::optional<CursorAppearancePayload>& appearance) {
  CursorAppearancePayload shown = appearance ? *appearance : defaultArrowAppearance();
  // A matching signature skips decoding; a failed decode leaves the size, hot spot and signature
  // of the last good image in place.
  if (displayedAppearanceSignature_ == shown.signature) return true;
  std::optional<QImage> image = decodeCursorImage(shown);
  if (!image) return false;
  cursorImageView_->setPixmap(QPixmap::fromImage(*image));
  displayedAppearanceSignature_ = shown.signature;
  displayedCursorSize_ = {shown.widthPoints, shown.heightPoints};
  displayedHotSpot_ = {shown.hotSpotX, shown.hotSpotY};
  return true;
}

CursorAppearancePayload ReceiverCursorOverlayHostView::defaultArrowAppearance() {
  // Built once on first use and shared after that.
  static const CursorAppearancePayload arrow = [] {
    // The image is 24 x 38 pixels but is reported as 12 x 19 points, and the scaled label draws it
    // at that size.
    constexpr int kScale = 2;  // drawn at twice its size in points, so it stays sharp on dense screens
    QImage image(12 * kScale, 19 * kScale, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(kScale, kScale);
    QPainterPath outline;
    outline.moveTo(0.5, 0.5);
    outline.lineTo(0.5, 15.5);
    outline.lineTo(4.2, 12.2);
    outline.lineTo(6.8, 18.0);
    outline.lineTo(9.0, 17.0);
    outline.lineTo(6.5, 11.4);
    outline.lineTo(11.2, 11.4);
    outline.closeSubpath();
    painter.setPen(QPen(Qt::white, 1.0));
    painter.setBrush(Qt::black);
    painter.drawPath(outline);
    painter.end();

    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    CursorAppearancePayload appearance;
    appearance.signature = 0;
    // If saving fails, pngData stays empty.
    if (image.save(&buffer, "PNG")) appearance.pngData = Bytes::copyOf(png.constData(), static_cast<std::size_t>(png.size()));
    appearance.widthPoints = 12;
    appearance.heightPoints = 19;
    appearance.hotSpotX = 0.5;
    appearance.hotSpotY = 0.5;
    return appearance;
  }();
  return arrow;
}

}  // namespace halvane
