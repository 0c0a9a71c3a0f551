#pragma once

#include <functional>
#include <mutex>
#include <optional>

#include "protocol/control_messages.h"
#include "session/receiver_cursor_store.h"
#include "support/main_thread.h"

namespace halvane {

// Takes every pointer sample from the network queues, stamps it with the receiver's arrival time
// and appends it to the cursor store on the queue that delivered it. Only a change of ownership
// intent or visibility goes to the main thread, so positions never wait behind main-thread work.
class ReceiverCursorPacketRelay {
 public:
  // Runs on the main thread with the new intent and visibility.
  using OverlaySummaryChange = std::function<void(CursorOwnershipIntent ownershipIntent, bool isVisible)>;

  explicit ReceiverCursorPacketRelay(MainThread& mainThread,
                                     ReceiverCursorStore& cursorStore = ReceiverCursorStore::shared());

  // Called on the stream listener's or the datagram listener's queue; both may call at once.
  void handle(const CursorStatePayload& payload);

  // The next packet is published whatever it holds.
  void reset();

  // May be set from any thread; a packet uses the callback that was set when it was handled.
  void setOnOverlaySummaryChange(OverlaySummaryChange callback);

 private:
  MainThread& mainThread_;
  ReceiverCursorStore& cursorStore_;

  std::mutex lock_;
  std::optional<CursorOwnershipIntent> lastPublishedOwnershipIntent_;
  std::optional<bool> lastPublishedVisibility_;
  OverlaySummaryChange onOverlaySummaryChange_;
};

}  // namespace halvane
