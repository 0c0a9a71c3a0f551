#pragma once

#include <string>

namespace halvane {

// A local video capture device as the user sees it: shown by its name, remembered by its stable
// identifier.
struct CaptureDevice {
  std::string localizedName;
  std::string uniqueID;
  bool operator==(const CaptureDevice&) const = default;
};

}  // namespace halvane
