#pragma once

#include <cstdint>
#include <mutex>
#include <optional>

#include "protocol/media_records.h"

namespace halvane {

// A one-slot mailbox holding the newest decoded or captured frame. Producers overwrite the slot;
// a frame overwritten before anyone drew it is only counted.
class RenderFrameStore {
 public:
  static RenderFrameStore& shared();

  // Only RenderService stores frames.
  void store(DecodedFrame frame);
  // The newest frame, which stays in the store; marks it read.
  std::optional<DecodedFrame> drawRead();
  void clear();
  std::uint64_t replacedBeforeRenderCount() const;
  bool hasUnreadFrame() const;

 private:
  mutable std::mutex lock_;
  std::optional<DecodedFrame> latestFrame_;
  bool hasUnreadFrame_ = false;
  std::uint64_t replacedBeforeRenderCount_ = 0;
};

}  // namespace halvane
