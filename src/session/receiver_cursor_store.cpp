/*
 * Keeps a bounded, mutex-guarded history of cursor states. shared() returns one process-wide
 * instance, built on first use. snapshot() returns the newest state, optionally rejecting it when
 * it is older than a maximum age.
 */
#include "session/receiver_cursor_store.h"

#include "support/clock.h"

namespace halvane {

ReceiverCursorStore& ReceiverCursorStore::shared() {
  static ReceiverCursorStore instance;
  return instance;
}

void ReceiverCursorStore::update(ReceiverCursorState state) {
  std::lock_guard lock(lock_);
  // A state without an appearance takes the previous state's appearance, so the last known
  // appearance carries forward.
  if (!state.appearance && !historyStates_.empty()) state.appearance = historyStates_.back().appearance;
  historyStates_.push_back(std::move(state));
  if (historyStates_.size() > kHistoryLimit) {
    // Keeps only the newest kHistoryLimit entries by erasing from the front.
    historyStates_.erase(historyStates_.begin(), historyStates_.end() - kHistoryLimit);
  }
}

std::optional<ReceiverCursorState> ReceiverCursorStore::snapshot(std::optional<std::uint64_t> maxAgeNanoseconds) const {
  return snapshot(maxAgeNanoseconds, monotonicNanoseconds());
}

std::optional<ReceiverCursorState> ReceiverCursorStore::snapshot(std::optional<std::uint64_t> maxAgeNanoseconds,
                                                                 std::uint64_t now) const {
  std::optional<ReceiverCursorState> newest;
  {
    std::lock_guard lock(lock_);
    if (historyStates_.empty()) return std::nullopt;
    // The newest state is copied under the lock, and its age is checked afterwards without holding
    // the lock.
    newest = historyStates_.back();
  }
  if (!maxAgeNanoseconds) return newest;
  // A timestamp later than `now` is treated as fresh instead of letting the subtraction wrap.
  // Example: with now at 5000, a stamp of 1000 and a maximum age of 3000, the age is 4000, so the
  // snapshot returns nullopt.
  if (now < newest->receiverTimestampNanoseconds) return newest;
  if (now - newest->receiverTimestampNanoseconds > *maxAgeNanoseconds) return std::nullopt;
  return newest;
}

std::vector<ReceiverCursorState> ReceiverCursorStore::history() const {
  std::lock_guard lock(lock_);
  return historyStates_;
}

void ReceiverCursorStore::reset() {
  std::lock_guard lock(lock_);
  historyStates_.clear();
}

}  // namespace halvane
