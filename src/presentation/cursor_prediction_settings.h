#pragma once

#include "support/preferences.h"

namespace halvane::NetworkProtocol {

inline constexpr const char* enableCursorPredictionKey = "receiver.enableCursorPrediction";
inline constexpr const char* cursorPredictionStrengthKey = "receiver.cursorPredictionStrength";

// Read at the moment of use, so a change applies at the next refresh.
// The stored boolean, or true when none is stored.
bool enableCursorPrediction(const Preferences& preferences);
// The stored number limited to [0, 1], or 0.75 when none is stored.
double cursorPredictionStrength(const Preferences& preferences);

}  // namespace halvane::NetworkProtocol
