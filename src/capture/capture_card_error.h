#pragma once

#include <optional>
#include <string>

namespace halvane {

// Why capture could not start or stopped; each case has the text the user is shown.
struct CaptureCardError {
  enum class Kind {
    cannotAddInput,        // deviceName, optional underlying description
    captureSessionFailed,  // message
    noDeviceSelected,
    permissionDenied,
    cannotAddOutput,
  };

  Kind kind = Kind::noDeviceSelected;
  std::string deviceName;
  std::optional<std::string> underlying;
  std::string message;

  bool operator==(const CaptureCardError&) const = default;
};

std::string describe(const CaptureCardError& error);

}  // namespace halvane
