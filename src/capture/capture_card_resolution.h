#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace halvane {

// A picture size the user can ask of a capture device.
struct CaptureCardResolution {
  std::int64_t width = 0;
  std::int64_t height = 0;

  // "1920x1080": the key under which a choice is listed and stored.
  std::string id() const;
  // "1080p", "720p", "576p", "480p", "480p VGA", or the id for any other size.
  std::string label() const;

  bool operator==(const CaptureCardResolution&) const = default;
};

}  // namespace halvane

template <>
struct std::hash<halvane::CaptureCardResolution> {
  std::size_t operator()(const halvane::CaptureCardResolution& resolution) const noexcept {
    const std::size_t widthHash = std::hash<std::int64_t>{}(resolution.width);
    return widthHash ^ (std::hash<std::int64_t>{}(resolution.height) + 0x9e3779b97f4a7c15ULL + (widthHash << 6) +
                        (widthHash >> 2));
  }
};
