/*
 * Gates frames on a one-way prepared flag, records the last rendered frame's metadata and row
 * stride, hands the frame to the store, and then notifies observers. lock_ guards the flag and the
 * recorded fields, and observersLock_ guards the observer list and token counter. Neither lock is
 * held while storing or calling observers.
 */
#include "session/render_service.h"

#include <algorithm>

namespace halvane {

RenderService::RenderService(RenderFrameStore& store) : store_(store) {}

void RenderService::prepare() {
  std::lock_guard lock(lock_);
  isPrepared_ = true;
}

bool RenderService::isPrepared() const {
  std::lock_guard lock(lock_);
  return isPrepared_;
}

void RenderService::render(DecodedFrame frame) {
  {
    std::lock_guard lock(lock_);
    // Before prepare(), every frame is dropped: nothing is stored and no observer runs.
    if (!isPrepared_) return;
    lastRenderedFrameMetadata_ = frame.metadata;
    lastRenderedBytesPerRow_ = frame.bytesPerRow;
  }
  store_.store(std::move(frame));

  // Observers are copied under the lock and called after it is released, so an observer may add or
  // remove observers without deadlock.
  std::vector<FrameUpdatedObserver> observers;
  {
    std::lock_guard lock(observersLock_);
    for (const auto& entry : observers_) observers.push_back(entry.second);
  }
  for (const auto& observer : observers) observer();
}

std::optional<FrameMetadata> RenderService::lastRenderedFrameMetadata() const {
  std::lock_guard lock(lock_);
  return lastRenderedFrameMetadata_;
}

std::int64_t RenderService::lastRenderedBytesPerRow() const {
  std::lock_guard lock(lock_);
  return lastRenderedBytesPerRow_;
}

RenderService::ObserverToken RenderService::addFrameUpdatedObserver(FrameUpdatedObserver observer) {
  std::lock_guard lock(observersLock_);
  // Tokens start at 1 and only grow, so a removed token is not handed out again. Removing an
  // unknown token does nothing.
  const ObserverToken token = nextToken_++;
  observers_.emplace_back(token, std::move(observer));
  return token;
}

void RenderService::removeFrameUpdatedObserver(ObserverToken token) {
  std::lock_guard lock(observersLock_);
  std::erase_if(observers_, [token](const auto& entry) { return entry.first == token; });
}

}  // namespace halvane
