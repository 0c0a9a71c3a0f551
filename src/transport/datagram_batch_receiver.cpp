#include "transport/datagram_batch_receiver.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cstring>

namespace halvane {
namespace {

constexpr std::size_t kSmallestSlot = 2 * 1024;
constexpr std::size_t kLargestSlot = 64 * 1024;
// Blocks still referenced by chunks of unfinished frames stay in the rotation this long before we
// stop waiting for them and let their last slices free them.
constexpr std::size_t kBlocksKept = 8;
constexpr int kBatchesBeforeShrinking = 16;
// A datagram below this share of its slot is copied out rather than pinning the whole slot.
constexpr std::size_t kLeastSlotShare = 8;

}  // namespace

DatagramBatchReceiver::DatagramBatchReceiver()
    : slotSize_(kSmallestSlot), spill_(new std::uint8_t[kBatchSize * kLargestSlot]) {}

std::error_code DatagramBatchReceiver::receive(int socket, std::vector<Datagram>& datagrams) {
  // Dropping the last batch first lets its block come back into rotation.
  datagrams.clear();
  const std::size_t slot = slotSize_;
  auto block = takeBlock();

  std::array<mmsghdr, kBatchSize> messages{};
  std::array<std::array<iovec, 2>, kBatchSize> vectors{};
  std::array<sockaddr_in, kBatchSize> sources{};
  for (std::size_t index = 0; index < kBatchSize; ++index) {
    vectors[index][0] = {block->data() + index * slot, slot};
    vectors[index][1] = {spill_.get() + index * kLargestSlot, kLargestSlot};
    msghdr& header = messages[index].msg_hdr;
    header.msg_name = &sources[index];
    header.msg_namelen = sizeof(sockaddr_in);
    header.msg_iov = vectors[index].data();
    header.msg_iovlen = slot >= kMaximumDatagramBytes ? 1 : 2;
  }

  const int count = recvmmsg(socket, messages.data(), kBatchSize, MSG_DONTWAIT, nullptr);
  if (count < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return {};
    return {errno, std::system_category()};
  }

  std::size_t largest = 0;
  datagrams.reserve(static_cast<std::size_t>(count));
  for (std::size_t index = 0; index < static_cast<std::size_t>(count); ++index) {
    const std::size_t length = messages[index].msg_len;
    largest = std::max(largest, length);
    Datagram datagram;
    datagram.source = {ntohl(sources[index].sin_addr.s_addr), ntohs(sources[index].sin_port)};
    const bool spilled = length > slot;
    if (spilled || (slot > kSmallestSlot && length * kLeastSlotShare < slot)) {
      auto own = ByteBlock::create(length);
      const std::size_t inSlot = std::min(length, slot);
      std::memcpy(own->data(), block->data() + index * slot, inSlot);
      if (spilled) std::memcpy(own->data() + inSlot, spill_.get() + index * kLargestSlot, length - inSlot);
      relocatedBytes_ += length;
      datagram.bytes = Bytes(std::move(own), 0, length);
    } else {
      datagram.bytes = Bytes(block, index * slot, length);
    }
    datagrams.push_back(std::move(datagram));
  }
  if (count > 0) adaptSlotSize(largest);
  return {};
}

std::shared_ptr<ByteBlock> DatagramBatchReceiver::takeBlock() {
  const std::size_t capacity = kBatchSize * slotSize_;
  for (auto& block : blocks_) {
    if (block->capacity() == capacity && block.use_count() == 1) {
      // Pairs with the release in the last slice owner's reference drop, so that its reads of the
      // block happen before the kernel writes into it again.
      std::atomic_thread_fence(std::memory_order_acquire);
      return block;
    }
  }
  blocks_.push_back(ByteBlock::create(capacity));
  auto fresh = blocks_.back();
  if (blocks_.size() > kBlocksKept) blocks_.pop_front();
  return fresh;
}

void DatagramBatchReceiver::adaptSlotSize(std::size_t largestDatagram) {
  if (largestDatagram > slotSize_) {
    slotSize_ = std::min(kLargestSlot, std::bit_ceil(largestDatagram));
    batchesWithSmallDatagrams_ = 0;
  } else if (slotSize_ > kSmallestSlot && largestDatagram * 4 <= slotSize_) {
    if (++batchesWithSmallDatagrams_ >= kBatchesBeforeShrinking) {
      slotSize_ /= 2;
      batchesWithSmallDatagrams_ = 0;
    }
  } else {
    batchesWithSmallDatagrams_ = 0;
  }
}

}  // namespace halvane
