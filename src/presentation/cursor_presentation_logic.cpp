/*
 * Makes the cursor overlay's per-refresh decision from the newest cursor sample, with no view
 * access, so the same logic can drive any front end. step first reacts to the ownership intent.
 * For a visible remote pointer it runs stale-sample recovery, then takes the reported position
 * and, when enabled, the predicted one. The object keeps the last presented intent, a count of
 * consecutive stale refreshes and the time of the last recovery; step is expected to be called
 * once per refresh, because that count advances per call.
 */
#include "presentation/cursor_presentation_logic.h"

#include <cmath>

namespace halvane {

CursorPoint cursorImageOrigin(CursorPoint position, double viewWidth, double viewHeight, CursorPoint hotSpot) {
  // y is flipped because positions count from the bottom. Example: (0.25, 0.75) in an 800 x 600
  // view with hot spot (0.5, 0.5) gives (199.5, 149.5).
  return {position.x * viewWidth - hotSpot.x, (1 - position.y) * viewHeight - hotSpot.y};
}

CursorPresentationStep CursorPresentationLogic::step(const std::optional<ReceiverCursorState>& state,
                                                     std::uint64_t nowNanoseconds, const HistoryReader& history,
                                                     Settings settings) {
  CursorPresentationStep result;
  if (!state) {
    lastPresentedOwnershipIntent_ = CursorOwnershipIntent::hidden;
    return result;
  }
  switch (state->ownershipIntent) {
    case CursorOwnershipIntent::localHandoff:
      // The local pointer is woken once per entry into hand-off, whatever came before.
      result.postLocalWake = lastPresentedOwnershipIntent_ != CursorOwnershipIntent::localHandoff;
      lastPresentedOwnershipIntent_ = CursorOwnershipIntent::localHandoff;
      return result;
    case CursorOwnershipIntent::hidden:
      lastPresentedOwnershipIntent_ = CursorOwnershipIntent::hidden;
      return result;
    case CursorOwnershipIntent::remote:
      break;
  }
  if (!state->isVisible) {
    lastPresentedOwnershipIntent_ = CursorOwnershipIntent::remote;
    return result;
  }
  // Runs before the finiteness check, so stale samples are counted even while the position cannot
  // be placed.
  result.rebuildRefreshDriver = recoverCursorPresentationIfNeeded(*state, nowNanoseconds);
  lastPresentedOwnershipIntent_ = CursorOwnershipIntent::remote;

  // A position that is not a number cannot be placed; the pointer stays hidden until a sound one.
  if (!std::isfinite(state->normalizedX) || !std::isfinite(state->normalizedY)) return result;
  result.position = {state->normalizedX, state->normalizedY};
  if (settings.predictionEnabled) {
    // The history is read only here, so nothing is fetched when prediction is off.
    auto predicted = predictedCursorPosition(contiguousPredictableCursorHistory(history()), nowNanoseconds,
                                             settings.predictionStrength);
    // A non-finite prediction keeps the reported position.
    if (predicted && std::isfinite(predicted->x) && std::isfinite(predicted->y)) result.position = *predicted;
  }
  result.appearance = state->appearance;
  result.show = true;
  return result;
}

bool CursorPresentationLogic::recoverCursorPresentationIfNeeded(const ReceiverCursorState& state,
                                                                std::uint64_t nowNanoseconds) {
  // A sample that is fresh, or stamped after now, ends any stale streak.
  if (nowNanoseconds < state.receiverTimestampNanoseconds ||
      nowNanoseconds - state.receiverTimestampNanoseconds < cursorPresentationRecoveryPacketAgeNanoseconds) {
    consecutiveStaleCursorPresentationCount_ = 0;
    return false;
  }
  ++consecutiveStaleCursorPresentationCount_;
  // At the 16 ms refresh timer, 8 stale refreshes come to roughly 130 ms beyond the 120 ms packet
  // age.
  if (consecutiveStaleCursorPresentationCount_ < cursorPresentationRecoveryConsecutiveThreshold) return false;
  // A stored 0 means no recovery yet; after a recovery, another is held off for 2 s while the
  // stale count keeps building.
  if (lastCursorPresentationRecoveryNanoseconds_ != 0 &&
      nowNanoseconds < lastCursorPresentationRecoveryNanoseconds_ + cursorPresentationRecoveryCooldownNanoseconds) {
    return false;
  }
  lastCursorPresentationRecoveryNanoseconds_ = nowNanoseconds;
  consecutiveStaleCursorPresentationCount_ = 0;
  return true;
}

}  // namespace halvane
