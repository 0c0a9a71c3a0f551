/*
 * Gives a capture resolution a stable "WxH" key and a display label, which names a few standard
 * sizes and falls back to the key.
 */
#include "capture/capture_card_resolution.h"

namespace halvane {

std::string CaptureCardResolution::id() const { return std::to_string(width) + "x" + std::to_string(height); }

std::string CaptureCardResolution::label() const {
  if (width == 640 && height == 480) return "480p VGA";
  if (width == 720 && height == 576) return "576p";
  if (width == 720 && height == 480) return "480p";
  if (width == 1280 && height == 720) return "720p";
  if (width == 1920 && height == 1080) return "1080p";
  // Only exact width and height pairs get a name, so 1920x1200 is labelled "1920x1200".
  return id();
}

}  // namespace halvane
