#pragma once

#include <QRect>
#include <QWidget>
#include <functional>
#include <optional>

#include "presentation/receiver_render_container_view.h"

namespace halvane {

// The stream window: one top-level window titled "Halvane" that the render container fills.
// F11 (and Ctrl+Cmd+F, as Qt spells the Mac binding) toggles full screen; closing the window or
// the quit shortcut asks the owner to quit.
class DesktopStreamWindow : public QWidget {
  Q_OBJECT

 public:
  DesktopStreamWindow(RenderFrameStore& frameStore, ReceiverCursorStore& cursorStore, const Preferences& preferences,
                      MainThread& mainThread, ReceiverDiagnosticsStore& diagnostics);

  // Four fifths of the screen, never below 960 x 600, centred on it; 1280 x 800 at the origin
  // without a screen.
  static QRect preferredFrame(const std::optional<QRect>& screenFrame);

  // Sizes the window for its screen, shows it and brings it to the front.
  void present();
  void toggleFullScreen();

  void setOnCloseRequest(std::function<void()> callback) { onCloseRequest_ = std::move(callback); }

  ReceiverRenderContainerView* renderContainer() const { return container_; }

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  std::optional<QRect> targetScreenFrame() const;

  ReceiverRenderContainerView* container_;
  std::function<void()> onCloseRequest_;
};

}  // namespace halvane
