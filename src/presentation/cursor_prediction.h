#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "session/receiver_cursor_store.h"

namespace halvane {

inline constexpr std::uint64_t cursorPredictionStopAgeNanoseconds = 75'000'000;
inline constexpr std::uint64_t cursorPredictionHistoryWindowNanoseconds = 75'000'000;
inline constexpr double cursorPredictionTurnCosineThreshold = 0.7;
inline constexpr std::uint64_t cursorPredictionMinimumLeadNanoseconds = 8'000'000;
inline constexpr std::uint64_t cursorPredictionMaximumLeadNanoseconds = 16'000'000;

// A position normalised to the streamed display: x from the left edge, y from the bottom edge.
struct CursorPoint {
  double x = 0;
  double y = 0;
  bool operator==(const CursorPoint&) const = default;
};

// The newest run of visible, remotely owned samples, oldest first, that are ordered on both clocks
// and lie within the history window of the newest one.
std::vector<ReceiverCursorState> contiguousPredictableCursorHistory(const std::vector<ReceiverCursorState>& history);

struct CursorVelocity {
  double x = 0;  // normalised units per nanosecond
  double y = 0;
};

// How much of the lead survives: a pointer slower now than on average is scaled down with the
// square of the speed ratio, and a turn away from the average direction fades the lead out, fully
// at a cosine of 0.7 or less.
struct CursorPredictionFactors {
  double speed = 1;
  double turn = 1;
};
CursorPredictionFactors cursorPredictionFactors(CursorVelocity average, CursorVelocity recent);

// The time to extrapolate by: never beyond the age of the newest sample, and never beyond the
// sample interval held within [8 ms, 16 ms].
std::uint64_t cursorPredictionLeadNanoseconds(std::uint64_t ageNanoseconds, std::uint64_t sampleIntervalNanoseconds);

// The pointer position to show at `nowNanoseconds` from a contiguous history (oldest first); none
// for an empty history. `strength` is already limited to [0, 1].
std::optional<CursorPoint> predictedCursorPosition(const std::vector<ReceiverCursorState>& contiguousHistory,
                                                   std::uint64_t nowNanoseconds, double strength);

}  // namespace halvane
