/*
 * Fills in the capture service for a build with no capture back end: access is always granted, and
 * every start fails with an error naming the device.
 */
#include "capture/deviceless_capture_card_service.h"

#include <utility>

namespace halvane {

void DevicelessCaptureCardService::requestAccess(std::function<void(bool granted)> completion) {
  // The completion is posted rather than called here, so it runs later on the main thread as the
  // interface promises, and always with true.
  mainThread_.post([completion = std::move(completion)] {
    if (completion) completion(true);
  });
}

std::optional<CaptureCardError> DevicelessCaptureCardService::start(const CaptureDevice& device,
                                                                    std::optional<CaptureCardResolution>) {
  // The error carries the requested device's name and an explanation in underlying; message stays
  // empty.
  return CaptureCardError{.kind = CaptureCardError::Kind::cannotAddInput,
                          .deviceName = device.localizedName,
                          .underlying = "no capture device is available in this build",
                          .message = {}};
}

}  // namespace halvane
