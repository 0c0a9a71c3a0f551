#pragma once

#include <optional>
#include <string>

namespace halvane {

// What the receiver needs to know about the display it shows the stream on.
struct ScreenInfo {
  // User-visible name of the screen, as the display server reports it.
  std::string name;
  // The screen's frame in logical units (points) and in backing pixels.
  double logicalWidth = 0;
  double logicalHeight = 0;
  double pixelWidth = 0;
  double pixelHeight = 0;
  // Backing pixels per logical unit.
  double scale = 1;
  // Refresh rate of the current mode; absent when the display server cannot tell.
  std::optional<double> refreshRateHz;

  double backingWidth() const { return pixelWidth; }
};

// Gives the main screen, else the first screen, else nothing (a headless receiver has none).
// Called on the main thread only: display servers answer there.
class ScreenInfoProvider {
 public:
  virtual ~ScreenInfoProvider() = default;
  virtual std::optional<ScreenInfo> mainScreen() const = 0;
};

}  // namespace halvane
