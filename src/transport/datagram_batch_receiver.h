#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <system_error>
#include <vector>

#include "support/bytes.h"
#include "transport/remote_endpoint_table.h"

namespace halvane {

// Takes up to 64 waiting datagrams with one recvmmsg call. Each datagram lands in its own slot of a
// shared block and is handed out as a slice of it, so a video chunk reaches the reassembler without
// being copied. Slots follow the size of recent datagrams (2 to 64 KiB); a datagram larger than its
// slot spills into scratch space and is copied once into a block of its own, and one much smaller
// than a large slot is copied out too, so that small slices never pin large blocks.
class DatagramBatchReceiver {
 public:
  static constexpr std::size_t kBatchSize = 64;
  static constexpr std::size_t kMaximumDatagramBytes = 65'535;

  struct Datagram {
    Bytes bytes;
    RemoteEndpoint source;
  };

  DatagramBatchReceiver();

  // Replaces `datagrams` with what was waiting on the non-blocking socket; empty when nothing was.
  std::error_code receive(int socket, std::vector<Datagram>& datagrams);

  std::uint64_t relocatedByteCount() const { return relocatedBytes_; }
  std::size_t slotSize() const { return slotSize_; }

 private:
  std::shared_ptr<ByteBlock> takeBlock();
  void adaptSlotSize(std::size_t largestDatagram);

  std::size_t slotSize_;
  int batchesWithSmallDatagrams_ = 0;
  std::deque<std::shared_ptr<ByteBlock>> blocks_;
  std::unique_ptr<std::uint8_t[]> spill_;
  std::uint64_t relocatedBytes_ = 0;
};

}  // namespace halvane
