#pragma once

#include <QLabel>
#include <QMetaObject>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>

#include "presentation/cursor_presentation_logic.h"
#include "session/receiver_cursor_store.h"
#include "support/preferences.h"

namespace halvane {

class RenderSurfaceWidget;

// Draws the sender's pointer over the video, refreshed on every display refresh of the GL view (or
// by a 60 Hz timer when no GL view drives it). Never takes mouse events and never moves or hides
// the local pointer; at a hand-off it only wakes the local pointer once.
class ReceiverCursorOverlayHostView : public QWidget {
  Q_OBJECT

 public:
  ReceiverCursorOverlayHostView(ReceiverCursorStore& store, const Preferences& preferences,
                                QWidget* parent = nullptr);
  ~ReceiverCursorOverlayHostView() override;

  // The GL view whose refreshes drive the overlay; null leaves the timer to do it.
  void setRefreshSource(RenderSurfaceWidget* source);
  // Replaces the local pointer wake (a warp of the pointer onto its own position).
  void setLocalPointerWake(std::function<void()> wake) { localPointerWake_ = std::move(wake); }

  void syncPresentationDriverState();
  void refreshCursorPresentation();

  static CursorAppearancePayload defaultArrowAppearance();

  bool isCursorImageShown() const { return !cursorImageView_->isHidden(); }
  QRect cursorImageGeometry() const { return cursorImageView_->geometry(); }
  QPixmap cursorImage() const { return cursorImageView_->pixmap(); }
  std::optional<std::uint64_t> displayedAppearanceSignature() const { return displayedAppearanceSignature_; }
  const CursorPresentationLogic& presentationLogic() const { return logic_; }
  bool isDisplayLinkRunning() const { return static_cast<bool>(displayLink_); }
  bool isRefreshTimerRunning() const { return refreshTimer_ != nullptr; }

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  bool startDisplayLinkIfPossible();
  void stopDisplayLink();
  void scheduleDisplayLinkedRefresh();
  void syncRefreshTimerState();
  void stopRefreshTimer();
  void recoverRefreshDriver();
  bool updateCursorAppearanceIfNeeded(const std::optional<CursorAppearancePayload>& appearance);

  ReceiverCursorStore& store_;
  const Preferences& preferences_;
  QLabel* cursorImageView_;
  QTimer* refreshTimer_ = nullptr;
  QPointer<RenderSurfaceWidget> refreshSource_;
  QMetaObject::Connection displayLink_;
  std::mutex displayLinkStateLock_;
  bool displayLinkRefreshScheduled_ = false;
  std::optional<std::uint64_t> displayedAppearanceSignature_;
  CursorImageSize displayedCursorSize_;
  CursorPoint displayedHotSpot_;
  CursorPresentationLogic logic_;
  std::function<void()> localPointerWake_;
};

}  // namespace halvane
