#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "protocol/media_records.h"
#include "session/render_frame_store.h"

namespace halvane {

// The single entry through which frames reach the frame store. Called from the decode queue and
// the capture output queue; its own fields have a lock of their own because a network frame still
// being decoded can overlap with the first capture frames.
class RenderService {
 public:
  using FrameUpdatedObserver = std::function<void()>;
  using ObserverToken = std::uint64_t;

  explicit RenderService(RenderFrameStore& store = RenderFrameStore::shared());

  void prepare();
  bool isPrepared() const;

  // Ignored until prepared. Otherwise stores the frame and then, outside every lock, tells each
  // "lumetraxRenderFrameUpdated" observer on the calling thread.
  void render(DecodedFrame frame);

  std::optional<FrameMetadata> lastRenderedFrameMetadata() const;
  std::int64_t lastRenderedBytesPerRow() const;

  ObserverToken addFrameUpdatedObserver(FrameUpdatedObserver observer);
  void removeFrameUpdatedObserver(ObserverToken token);

  RenderFrameStore& store() { return store_; }

 private:
  RenderFrameStore& store_;
  mutable std::mutex lock_;
  bool isPrepared_ = false;
  std::optional<FrameMetadata> lastRenderedFrameMetadata_;
  std::int64_t lastRenderedBytesPerRow_ = 0;

  std::mutex observersLock_;
  std::vector<std::pair<ObserverToken, FrameUpdatedObserver>> observers_;
  ObserverToken nextToken_ = 1;
};

}  // namespace halvane
