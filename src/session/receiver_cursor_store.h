#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "protocol/control_messages.h"

namespace halvane {

struct ReceiverCursorState {
  std::uint64_t senderTimestampNanoseconds = 0;
  std::uint64_t receiverTimestampNanoseconds = 0;
  double normalizedX = 0;
  double normalizedY = 0;
  bool isVisible = false;
  CursorOwnershipIntent ownershipIntent = CursorOwnershipIntent::remote;
  std::optional<CursorAppearancePayload> appearance;
  bool operator==(const ReceiverCursorState&) const = default;
};

// The last few pointer samples from the sender, for the overlay to draw and predict from.
class ReceiverCursorStore {
 public:
  static constexpr std::size_t kHistoryLimit = 6;

  static ReceiverCursorStore& shared();

  // A state without appearance keeps the newest stored appearance.
  void update(ReceiverCursorState state);
  // The newest state; with a maximum age, nothing when it was handled longer ago than that.
  std::optional<ReceiverCursorState> snapshot(std::optional<std::uint64_t> maxAgeNanoseconds = std::nullopt) const;
  // The same, judged at the given monotonic time.
  std::optional<ReceiverCursorState> snapshot(std::optional<std::uint64_t> maxAgeNanoseconds,
                                              std::uint64_t nowNanoseconds) const;
  std::vector<ReceiverCursorState> history() const;
  void reset();

 private:
  mutable std::mutex lock_;
  std::vector<ReceiverCursorState> historyStates_;
};

}  // namespace halvane
