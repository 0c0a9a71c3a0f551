/*
 * Maps each capture error kind to the sentence the user is shown, filling in the device name, the
 * underlying reason or the message as that kind uses them.
 */
#include "capture/capture_card_error.h"

namespace halvane {

std::string describe(const CaptureCardError& error) {
  switch (error.kind) {
    case CaptureCardError::Kind::cannotAddInput:
      // An underlying description replaces the general guess that another app holds the device.
      if (error.underlying) return "Cannot open '" + error.deviceName + "': " + *error.underlying;
      return "Cannot open '" + error.deviceName + "'. The device may be in use by another app (e.g. a video player).";
    case CaptureCardError::Kind::captureSessionFailed:
      return "Capture session failed: " + error.message;
    case CaptureCardError::Kind::noDeviceSelected:
      return "No capture device selected.";
    case CaptureCardError::Kind::permissionDenied:
      return "Camera access denied. Restart Halvane and choose the capture card again. If Linux does not prompt, "
             "check that your user may open the capture device (the video group) and reopen the app.";
    case CaptureCardError::Kind::cannotAddOutput:
      return "Cannot add video output to capture session.";
  }
  // Reached only for a kind value outside the enumerators.
  return "Capture session failed";
}

}  // namespace halvane
