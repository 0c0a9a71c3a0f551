/*
 * Finds the pointer position to draw by extrapolating the newest remote samples a short time
 * ahead. The caller first passes the raw history through contiguousPredictableCursorHistory, then
 * hands that run to predictedCursorPosition, which derives an average and a recent velocity.
 * cursorPredictionFactors turns those two velocities into factors that shrink the lead for slowing
 * or turning pointers. cursorPredictionLeadNanoseconds caps the lead by sample age and interval.
 * Every early exit returns the last reported position unchanged, so prediction can only move the
 * pointer forward along its path.
 */
#include "presentation/cursor_prediction.h"

#include <algorithm>
#include <cmath>

namespace halvane {

std::vector<ReceiverCursorState> contiguousPredictableCursorHistory(const std::vector<ReceiverCursorState>& history) {
  if (history.empty()) return {};
  const ReceiverCursorState& newest = history.back();
  // The run is a suffix of the history: walk back from the newest sample to the first that breaks it.
  std::size_t first = history.size();
  // Example: with the newest sender time at 100 ms, a sample sent at 20 ms is 80 ms older, beyond
  // the 75 ms window, so the run starts at the sample after it.
  while (first > 0) {
    const ReceiverCursorState& sample = history[first - 1];
    if (!sample.isVisible || sample.ownershipIntent != CursorOwnershipIntent::remote) break;
    if (sample.senderTimestampNanoseconds > newest.senderTimestampNanoseconds ||
        sample.receiverTimestampNanoseconds > newest.receiverTimestampNanoseconds) {
      break;
    }
    if (newest.senderTimestampNanoseconds - sample.senderTimestampNanoseconds >
        cursorPredictionHistoryWindowNanoseconds) {
      break;
    }
    // Against its successor in the run, a sample needs a strictly earlier sender time and a
    // receiver time no later; a duplicate sender time ends the run.
    if (first < history.size()) {
      const ReceiverCursorState& later = history[first];
      if (sample.senderTimestampNanoseconds >= later.senderTimestampNanoseconds ||
          sample.receiverTimestampNanoseconds > later.receiverTimestampNanoseconds) {
        break;
      }
    }
    --first;
  }
  return {history.begin() + static_cast<std::ptrdiff_t>(first), history.end()};
}

CursorPredictionFactors cursorPredictionFactors(CursorVelocity average, CursorVelocity recent) {
  double averageSpeed = std::hypot(average.x, average.y);
  double recentSpeed = std::hypot(recent.x, recent.y);
  CursorPredictionFactors factors;
  // A pointer with no net movement gets the default factors. A stopped recent pointer gets speed 0
  // and keeps turn at 1, and the caller's minimum of the two then gives no lead.
  if (averageSpeed == 0) return factors;
  double ratio = recentSpeed / averageSpeed;
  // Example: average speed 2 and recent speed 1 give ratio 0.5 and speed factor 0.25; a recent
  // pointer faster than the average is capped at 1.
  factors.speed = std::min(ratio * ratio, 1.0);
  if (recentSpeed == 0) return factors;
  double cosine = (average.x * recent.x + average.y * recent.y) / (averageSpeed * recentSpeed);
  // Rounding can push the cosine to 1 or slightly above; turn then stays 1. Example: a cosine of
  // 0.85 gives (0.85 - 0.7) / 0.3 = 0.5.
  if (cosine < 1) {
    factors.turn = std::max(0.0, (std::max(cosine, -1.0) - cursorPredictionTurnCosineThreshold) /
                                     (1 - cursorPredictionTurnCosineThreshold));
  }
  return factors;
}

std::uint64_t cursorPredictionLeadNanoseconds(std::uint64_t ageNanoseconds, std::uint64_t sampleIntervalNanoseconds) {
  // Example: age 5 ms with an interval of 10 ms gives 5 ms; age 30 ms with an interval of 20 ms
  // gives the 16 ms cap.
  return std::min(ageNanoseconds, std::clamp(sampleIntervalNanoseconds, cursorPredictionMinimumLeadNanoseconds,
                                             cursorPredictionMaximumLeadNanoseconds));
}

std::optional<CursorPoint> predictedCursorPosition(const std::vector<ReceiverCursorState>& contiguousHistory,
                                                   std::uint64_t nowNanoseconds, double strength) {
  if (contiguousHistory.empty()) return std::nullopt;
  const ReceiverCursorState& newest = contiguousHistory.back();
  const ReceiverCursorState& oldest = contiguousHistory.front();
  CursorPoint reported{newest.normalizedX, newest.normalizedY};
  // A clock reading before the newest arrival counts as age 0, which makes the lead 0 and returns
  // the reported position.
  std::uint64_t age =
      nowNanoseconds > newest.receiverTimestampNanoseconds ? nowNanoseconds - newest.receiverTimestampNanoseconds : 0;
  if (age > cursorPredictionStopAgeNanoseconds || contiguousHistory.size() == 1 ||
      newest.senderTimestampNanoseconds == oldest.senderTimestampNanoseconds) {
    return reported;
  }
  const ReceiverCursorState& previous = contiguousHistory[contiguousHistory.size() - 2];

  double dx = newest.normalizedX - oldest.normalizedX;
  double dy = newest.normalizedY - oldest.normalizedY;
  // A total displacement under 5e-5 in both axes across the run is treated as no movement.
  if (std::fabs(dx) < 5e-5 && std::fabs(dy) < 5e-5) return reported;

  std::uint64_t span = newest.senderTimestampNanoseconds - oldest.senderTimestampNanoseconds;
  CursorVelocity average{dx / static_cast<double>(span), dy / static_cast<double>(span)};
  CursorVelocity recent = average;
  if (newest.senderTimestampNanoseconds != previous.senderTimestampNanoseconds) {
    double step = static_cast<double>(newest.senderTimestampNanoseconds - previous.senderTimestampNanoseconds);
    recent = {(newest.normalizedX - previous.normalizedX) / step, (newest.normalizedY - previous.normalizedY) / step};
  }
  CursorPredictionFactors factors = cursorPredictionFactors(average, recent);

  // The mean sender spacing, raised to the last arrival gap. Example: 30 ms spanned by 4 samples
  // gives 10 ms; a 12 ms gap between the last two arrivals makes it 12 ms.
  std::uint64_t interval = span / (contiguousHistory.size() - 1);
  interval = std::max(interval, newest.receiverTimestampNanoseconds - previous.receiverTimestampNanoseconds);
  double lead = std::trunc(std::min(factors.speed, factors.turn) *
                           static_cast<double>(cursorPredictionLeadNanoseconds(age, interval)) * strength);
  // Written as a negated comparison so that a NaN lead also falls back to the reported position.
  if (!(lead > 0)) return reported;

  // The velocity leans 65% on the latest step so that turns show quickly, and the result is held
  // on the display by the clamp.
  CursorVelocity blended{0.35 * average.x + 0.65 * recent.x, 0.35 * average.y + 0.65 * recent.y};
  return CursorPoint{std::clamp(newest.normalizedX + blended.x * lead, 0.0, 1.0),
                     std::clamp(newest.normalizedY + blended.y * lead, 0.0, 1.0)};
}

}  // namespace halvane
