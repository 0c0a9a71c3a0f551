/*
 * Reads the two cursor prediction preferences, substituting defaults for missing or unusable
 * values.
 */
#include "presentation/cursor_prediction_settings.h"

#include <algorithm>
#include <cmath>

namespace halvane::NetworkProtocol {

bool enableCursorPrediction(const Preferences& preferences) {
  return preferences.boolValue(enableCursorPredictionKey).value_or(true);
}

double cursorPredictionStrength(const Preferences& preferences) {
  std::optional<double> stored = preferences.doubleValue(cursorPredictionStrengthKey);
  if (!stored) {
    // A strength stored as a whole number is accepted too, so a stored 1 becomes 1.0.
    if (auto whole = preferences.integerValue(cursorPredictionStrengthKey)) stored = static_cast<double>(*whole);
  }
  // NaN would pass through the clamp, so it gets the default.
  if (!stored || std::isnan(*stored)) return 0.75;
  return std::clamp(*stored, 0.0, 1.0);
}

}  // namespace halvane::NetworkProtocol
