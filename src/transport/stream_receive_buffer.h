#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <variant>

#include "support/bytes.h"

namespace halvane {

// The receive side of the stream framing: the socket reads straight into the current block and
// whole messages come out as slices of it. A block is never written again where a slice may point,
// so every message stays valid however the buffer moves on.
//
// Consumed bytes are dropped only once 4 MiB of them have piled up (compaction), by moving the
// unconsumed tail to the front of the block when no message points into it any more, else into a
// fresh block; when a message is larger than the room its block has left, the block is replaced
// once by one large enough for the whole message. Either way a received byte is moved at most once
// after the kernel's copy. Compaction waits for the next readRoom(), so that messages handed out
// and already dropped by then leave the block free for reuse.
class StreamReceiveBuffer {
 public:
  static constexpr std::size_t kMaximumReadBytes = 2 * 1024 * 1024;
  static constexpr std::size_t kCompactionThreshold = 4 * 1024 * 1024;
  static constexpr std::size_t kBlockCapacity = 8 * 1024 * 1024;
  static constexpr std::uint32_t kMaximumMessageLength = 134'217'728;

  struct MessageTooLarge {
    std::uint32_t announcedLength = 0;
  };
  struct NeedMoreBytes {};
  using Next = std::variant<Bytes, MessageTooLarge, NeedMoreBytes>;

  StreamReceiveBuffer();

  // Where the next read goes: 1 to 2 MiB of room. While a large message is incomplete the room ends
  // where that message does, so that its last read takes no bytes of the next one.
  std::span<std::uint8_t> readRoom();
  // The first `count` bytes of readRoom() were filled.
  void commitRead(std::size_t count);

  // The next complete message, or why there is none. An announced length over 134,217,728 bytes
  // empties the buffer; framing then resumes with the bytes received next.
  Next nextMessage();

  // Empties the buffer and lets go of a block grown for a large message.
  void clear();

  std::size_t bufferedByteCount() const { return writeOffset_ - readOffset_; }
  std::uint64_t relocatedByteCount() const { return relocatedBytes_; }
  // Keeps the block alive for as long as the returned reference is held (for checking that it
  // is not reused underneath a slice).
  const std::shared_ptr<ByteBlock>& currentBlock() const { return block_; }

 private:
  void relocate(std::size_t minimumCapacity);
  std::shared_ptr<ByteBlock> takeBlock(std::size_t minimumCapacity);
  void retire(std::shared_ptr<ByteBlock> block);
  std::optional<std::size_t> pendingMessageTotal() const;

  std::shared_ptr<ByteBlock> block_;
  std::shared_ptr<ByteBlock> spare_;
  std::size_t readOffset_ = 0;
  std::size_t writeOffset_ = 0;
  std::uint64_t relocatedBytes_ = 0;
};

}  // namespace halvane
