#include "session/render_frame_store.h"

#include <utility>

namespace halvane {

RenderFrameStore& RenderFrameStore::shared() {
  static RenderFrameStore instance;
  return instance;
}

void RenderFrameStore::store(DecodedFrame frame) {
  std::optional<DecodedFrame> replaced;
  std::lock_guard lock(lock_);
  if (hasUnreadFrame_) ++replacedBeforeRenderCount_;
  // The replaced frame may hold the last reference to a decoder surface; it is released after
  // the lock is given up.
  replaced = std::exchange(latestFrame_, std::move(frame));
  hasUnreadFrame_ = true;
}

std::optional<DecodedFrame> RenderFrameStore::drawRead() {
  std::lock_guard lock(lock_);
  if (latestFrame_) hasUnreadFrame_ = false;
  return latestFrame_;
}

void RenderFrameStore::clear() {
  std::optional<DecodedFrame> released;
  std::lock_guard lock(lock_);
  released = std::exchange(latestFrame_, std::nullopt);
  hasUnreadFrame_ = false;
  replacedBeforeRenderCount_ = 0;
}

std::uint64_t RenderFrameStore::replacedBeforeRenderCount() const {
  std::lock_guard lock(lock_);
  return replacedBeforeRenderCount_;
}

bool RenderFrameStore::hasUnreadFrame() const {
  std::lock_guard lock(lock_);
  return hasUnreadFrame_;
}

}  // namespace halvane
