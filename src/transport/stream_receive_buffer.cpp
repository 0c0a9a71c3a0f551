#include "transport/stream_receive_buffer.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "support/resident_memory.h"

namespace halvane {
namespace {

// Below this size a message is left to share reads with its neighbours; above it, reads stop at
// its end so that compaction right after it has nothing to move.
constexpr std::size_t kReadToMessageEndThreshold = 256 * 1024;

std::uint32_t readLength(const std::uint8_t* bytes) {
  return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) | (std::uint32_t{bytes[2]} << 8) |
         std::uint32_t{bytes[3]};
}

// A block of the usual size is committed up front: the reads that fill it would otherwise fault
// page by page, which on some machines costs the receiver more than the copy itself. A block grown
// for one announced message is not, so that a peer announcing much and sending little gets no
// memory committed for what it has not sent.
std::shared_ptr<ByteBlock> createBlock(std::size_t capacity) {
  auto block = ByteBlock::create(capacity);
  if (capacity == StreamReceiveBuffer::kBlockCapacity) makeResident(block->data(), capacity);
  return block;
}

}  // namespace

StreamReceiveBuffer::StreamReceiveBuffer() : block_(createBlock(kBlockCapacity)) {}

std::optional<std::size_t> StreamReceiveBuffer::pendingMessageTotal() const {
  if (writeOffset_ - readOffset_ < 4) return std::nullopt;
  const std::uint32_t length = readLength(block_->data() + readOffset_);
  if (length > kMaximumMessageLength) return std::nullopt;
  return std::size_t{length} + 4;
}

std::span<std::uint8_t> StreamReceiveBuffer::readRoom() {
  const auto pending = pendingMessageTotal();
  if (readOffset_ >= kCompactionThreshold) {
    relocate(pending.value_or(0));
  } else if (pending && readOffset_ + *pending > block_->capacity()) {
    relocate(*pending);
  } else if (writeOffset_ == block_->capacity()) {
    relocate(0);
  }
  std::size_t limit = std::min(block_->capacity() - writeOffset_, kMaximumReadBytes);
  if (pending && *pending >= kReadToMessageEndThreshold) {
    const std::size_t messageEnd = readOffset_ + *pending;
    if (messageEnd > writeOffset_) limit = std::min(limit, messageEnd - writeOffset_);
  }
  return {block_->data() + writeOffset_, limit};
}

void StreamReceiveBuffer::commitRead(std::size_t count) {
  writeOffset_ += std::min(count, block_->capacity() - writeOffset_);
}

StreamReceiveBuffer::Next StreamReceiveBuffer::nextMessage() {
  const std::size_t available = writeOffset_ - readOffset_;
  if (available < 4) return NeedMoreBytes{};
  const std::uint32_t length = readLength(block_->data() + readOffset_);
  if (length > kMaximumMessageLength) {
    readOffset_ = writeOffset_;
    return MessageTooLarge{length};
  }
  const std::size_t total = std::size_t{length} + 4;
  if (available < total) return NeedMoreBytes{};

  Bytes message(block_, readOffset_ + 4, length);
  readOffset_ += total;
  return message;
}

void StreamReceiveBuffer::clear() {
  readOffset_ = writeOffset_;
  if (block_->capacity() != kBlockCapacity) relocate(0);
}

void StreamReceiveBuffer::relocate(std::size_t minimumCapacity) {
  const std::size_t tail = writeOffset_ - readOffset_;
  const std::size_t capacity = std::max({kBlockCapacity, minimumCapacity, tail});
  if (block_.use_count() == 1 && block_->capacity() == capacity) {
    // No slice points into the block any more: reusing it keeps the receiver's memory footprint
    // to one block, which stays warm in the processor's cache.
    std::atomic_thread_fence(std::memory_order_acquire);
    if (tail > 0) std::memmove(block_->data(), block_->data() + readOffset_, tail);
    relocatedBytes_ += tail;
    readOffset_ = 0;
    writeOffset_ = tail;
    return;
  }
  auto fresh = takeBlock(capacity);
  if (tail > 0) std::memcpy(fresh->data(), block_->data() + readOffset_, tail);
  relocatedBytes_ += tail;
  retire(std::move(block_));
  block_ = std::move(fresh);
  readOffset_ = 0;
  writeOffset_ = tail;
}

std::shared_ptr<ByteBlock> StreamReceiveBuffer::takeBlock(std::size_t minimumCapacity) {
  if (spare_ && spare_->capacity() >= minimumCapacity && spare_.use_count() == 1) {
    // Pairs with the release in the last slice owner's reference drop, so that its reads of the
    // block happen before we write into it again.
    std::atomic_thread_fence(std::memory_order_acquire);
    return std::move(spare_);
  }
  return createBlock(minimumCapacity);
}

void StreamReceiveBuffer::retire(std::shared_ptr<ByteBlock> block) {
  if (block->capacity() == kBlockCapacity) spare_ = std::move(block);
}

}  // namespace halvane
