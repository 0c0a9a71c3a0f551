/*
 * Maps a display refresh rate to the requested draw rate: 59.94 Hz rounds to 60 and gives 60, 144
 * Hz gives 120, 50 Hz stays 50 and 24 Hz gives 30.
 */
#include "presentation/preferred_frame_rate.h"

#include <algorithm>
#include <cmath>

namespace halvane {

int preferredFrameRate(std::optional<double> refreshRateHertz) {
  if (!refreshRateHertz || !std::isfinite(*refreshRateHertz) || *refreshRateHertz <= 0) return 120;
  double rounded = std::round(*refreshRateHertz);
  if (rounded >= 119) return static_cast<int>(std::min(rounded, 120.0));
  if (rounded >= 59) return 60;
  if (rounded >= 31) return static_cast<int>(rounded);
  return 30;
}

}  // namespace halvane
