#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "presentation/cursor_prediction.h"
#include "protocol/control_messages.h"
#include "session/receiver_cursor_store.h"

namespace halvane {

inline constexpr std::uint64_t cursorPresentationRecoveryPacketAgeNanoseconds = 120'000'000;
inline constexpr int cursorPresentationRecoveryConsecutiveThreshold = 8;
inline constexpr std::uint64_t cursorPresentationRecoveryCooldownNanoseconds = 2'000'000'000;

struct CursorImageSize {
  double width = 0;
  double height = 0;
};

// Where the pointer image goes in a view of viewWidth x viewHeight with its origin at the top-left:
// the hot spot sits on the position.
CursorPoint cursorImageOrigin(CursorPoint position, double viewWidth, double viewHeight, CursorPoint hotSpot);

// What one overlay refresh decides, without touching any view.
struct CursorPresentationStep {
  bool show = false;
  CursorPoint position;                                // normalised; meaningful when shown
  std::optional<CursorAppearancePayload> appearance;  // none: the default arrow
  bool postLocalWake = false;                         // hand the pointer to the local machine now
  bool rebuildRefreshDriver = false;                  // samples have gone stale: restart the driver
};

// The overlay's per-refresh decisions: ownership intent, prediction and stale-sample recovery.
class CursorPresentationLogic {
 public:
  using HistoryReader = std::function<std::vector<ReceiverCursorState>()>;

  struct Settings {
    bool predictionEnabled = true;
    double predictionStrength = 0.75;
  };

  CursorPresentationStep step(const std::optional<ReceiverCursorState>& state, std::uint64_t nowNanoseconds,
                              const HistoryReader& history, Settings settings);

  std::optional<CursorOwnershipIntent> lastPresentedOwnershipIntent() const { return lastPresentedOwnershipIntent_; }
  int consecutiveStaleCursorPresentationCount() const { return consecutiveStaleCursorPresentationCount_; }

 private:
  bool recoverCursorPresentationIfNeeded(const ReceiverCursorState& state, std::uint64_t nowNanoseconds);

  std::optional<CursorOwnershipIntent> lastPresentedOwnershipIntent_;
  int consecutiveStaleCursorPresentationCount_ = 0;
  std::uint64_t lastCursorPresentationRecoveryNanoseconds_ = 0;
};

}  // namespace halvane
