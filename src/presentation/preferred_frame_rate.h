#pragma once

#include <optional>

namespace halvane {

// The draw rate for a screen refreshing at `refreshRateHertz`: 120 when the rate is unknown or not
// positive; otherwise the rounded rate mapped to 120 at most, to 60 for the rates between 59 and
// 118, kept as is from 31 to 58, and raised to 30 below.
int preferredFrameRate(std::optional<double> refreshRateHertz);

}  // namespace halvane
