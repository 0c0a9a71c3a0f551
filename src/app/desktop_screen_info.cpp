/*
 * Describes the screen Qt treats as primary as a ScreenInfo, falling back to the first listed
 * screen; with no screens there is no value. Sizes come from the logical geometry, and pixel sizes
 * are derived from them through the device pixel ratio.
 */
#include "app/desktop_screen_info.h"

#include <QGuiApplication>
#include <QScreen>

namespace halvane {

std::optional<ScreenInfo> QtScreenInfoProvider::mainScreen() const {
  QScreen* screen = QGuiApplication::primaryScreen();
  if (screen == nullptr) {
    const auto screens = QGuiApplication::screens();
    if (screens.isEmpty()) return std::nullopt;
    screen = screens.first();
  }
  ScreenInfo info;
  // The connector name ("HDMI-1") is all X11 reports for some monitors; the model reads better.
  const QString model = screen->model().trimmed();
  info.name = (model.isEmpty() ? screen->name() : model).toStdString();
  const QSize logical = screen->geometry().size();
  const double scale = screen->devicePixelRatio() > 0 ? screen->devicePixelRatio() : 1.0;
  info.logicalWidth = logical.width();
  info.logicalHeight = logical.height();
  // For a 2560 x 1440 logical screen at ratio 1.5 this gives 3840 x 2160 pixels. A ratio of zero
  // or below counts as 1.
  info.pixelWidth = logical.width() * scale;
  info.pixelHeight = logical.height() * scale;
  info.scale = scale;
  if (screen->refreshRate() > 0) info.refreshRateHz = screen->refreshRate();
  return info;
}

}  // namespace halvane
