/*
 * Relays cursor packets from the network queues. Each call stamps the sample with the receiver's
 * arrival time and appends it to the cursor store. Under the relay's lock it compares ownership
 * intent and visibility against the last published pair, and only when they differ does it copy
 * the callback and post it to the main thread. reset() clears the remembered pair.
 */
#include "session/receiver_cursor_packet_relay.h"

#include <utility>

#include "support/clock.h"

namespace halvane {

ReceiverCursorPacketRelay::ReceiverCursorPacketRelay(MainThread& mainThread, ReceiverCursorStore& cursorStore)
    : mainThread_(mainThread), cursorStore_(cursorStore) {}

void ReceiverCursorPacketRelay::handle(const CursorStatePayload& payload) {
  // The arrival time is taken before the lock so that waiting on the other queue does not age it.
  const std::uint64_t now = monotonicNanoseconds();

  OverlaySummaryChange publication;
  bool publish = false;
  {
    std::lock_guard lock(lock_);
    // Both remembered values start out empty, so the first packet after construction or reset()
    // always counts as a change.
    publish = !(lastPublishedOwnershipIntent_ == payload.ownershipIntent &&
                lastPublishedVisibility_ == payload.isVisible);
    if (publish) {
      lastPublishedOwnershipIntent_ = payload.ownershipIntent;
      lastPublishedVisibility_ = payload.isVisible;
      // The callback is copied under the lock, so a setOnOverlaySummaryChange on another thread
      // cannot swap it while it is in use. It is called later, outside the lock.
      publication = onOverlaySummaryChange_;
    }
  }

  // The store has its own lock, so this append does not hold the relay's lock while it runs.
  cursorStore_.update(ReceiverCursorState{
      .senderTimestampNanoseconds = payload.timestampNanoseconds,
      .receiverTimestampNanoseconds = now,
      .normalizedX = payload.normalizedX,
      .normalizedY = payload.normalizedY,
      .isVisible = payload.isVisible,
      .ownershipIntent = payload.ownershipIntent,
      .appearance = payload.appearance,
  });

  if (publish && publication) {
    mainThread_.post([publication = std::move(publication), intent = payload.ownershipIntent,
                      isVisible = payload.isVisible] { publication(intent, isVisible); });
  }
}

void ReceiverCursorPacketRelay::reset() {
  std::lock_guard lock(lock_);
  lastPublishedOwnershipIntent_.reset();
  lastPublishedVisibility_.reset();
}

void ReceiverCursorPacketRelay::setOnOverlaySummaryChange(OverlaySummaryChange callback) {
  std::lock_guard lock(lock_);
  onOverlaySummaryChange_ = std::move(callback);
}

}  // namespace halvane
