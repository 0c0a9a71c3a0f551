/*
 * Tests StreamReceiveBuffer by feeding it messages framed with a 4-byte big-endian length, the way
 * a socket read loop would. Feeder asks readRoom() for space, copies bytes into it, confirms them
 * with commitRead() and then drains nextMessage() until it yields something other than a message.
 * The tests check that messages come out byte for byte across compaction and growth, and that
 * relocatedByteCount stays within bounds. They also check that an oversized length is refused and
 * framing picks up again, and that delivered messages keep their contents when the buffer reuses
 * or replaces its block.
 */
#include "transport/stream_receive_buffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace halvane {
namespace {

// Puts a 4-byte big-endian length in front of the body, most significant byte first; a 258-byte
// body gets the prefix 00 00 01 02.
std::vector<std::uint8_t> framed(const std::vector<std::uint8_t>& message) {
  const auto length = static_cast<std::uint32_t>(message.size());
  std::vector<std::uint8_t> bytes = {static_cast<std::uint8_t>(length >> 24), static_cast<std::uint8_t>(length >> 16),
                                     static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)};
  bytes.insert(bytes.end(), message.begin(), message.end());
  return bytes;
}

// Byte i is (i * 31 + seed) mod 256, so seed 1 gives 1, 32, 63, ...; a byte that has moved or been
// overwritten shows up as a mismatch, and each seed gives a different message.
std::vector<std::uint8_t> patterned(std::size_t size, std::uint8_t seed) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t index = 0; index < size; ++index) bytes[index] = static_cast<std::uint8_t>(index * 31 + seed);
  return bytes;
}

// Stands in for the socket: fills readRoom() as a kernel read would, at most `readLimit` at a time,
// and collects every message the buffer yields.
class Feeder {
 public:
  explicit Feeder(StreamReceiveBuffer& buffer) : buffer_(buffer) {}

  // Each read copies min(room, readLimit, bytes left) bytes, so a small readLimit makes messages
  // and prefixes straddle reads. The asserts require readRoom() to offer between 1 and
  // kMaximumReadBytes bytes; a failing ASSERT returns from feed only.
  void feed(const std::vector<std::uint8_t>& bytes, std::size_t readLimit = StreamReceiveBuffer::kMaximumReadBytes) {
    std::size_t offset = 0;
    while (offset < bytes.size()) {
      auto room = buffer_.readRoom();
      ASSERT_GE(room.size(), 1u);
      ASSERT_LE(room.size(), StreamReceiveBuffer::kMaximumReadBytes);
      const std::size_t count = std::min({room.size(), readLimit, bytes.size() - offset});
      std::memcpy(room.data(), bytes.data() + offset, count);
      buffer_.commitRead(count);
      offset += count;
      // Draining after every commit matches a receive loop, which takes messages out before the
      // next read so the buffer sees them consumed.
      drain();
    }
  }

  // Stops at the first result that is not Bytes; MessageTooLarge is counted, and any other
  // alternative just ends the drain until more bytes arrive.
  void drain() {
    for (;;) {
      auto next = buffer_.nextMessage();
      if (auto* message = std::get_if<Bytes>(&next)) {
        messages.push_back(*message);
      } else {
        if (std::holds_alternative<StreamReceiveBuffer::MessageTooLarge>(next)) tooLargeCount += 1;
        return;
      }
    }
  }

  std::vector<Bytes> messages;
  int tooLargeCount = 0;

 private:
  StreamReceiveBuffer& buffer_;
};

// 200 messages of 100,000 up to 100,000 + 199 * 977 = 294,423 bytes, read 700,001 bytes at a time.
// The odd read size makes read boundaries land at shifting offsets inside bodies and prefixes.
TEST(StreamReceiveBufferTest, MessagesSurviveManyCompactionsUnchanged) {
  StreamReceiveBuffer buffer;
  Feeder feeder(buffer);
  std::vector<std::vector<std::uint8_t>> sent;
  std::vector<std::uint8_t> stream;
  for (int index = 0; index < 200; ++index) {
    sent.push_back(patterned(100'000 + static_cast<std::size_t>(index) * 977, static_cast<std::uint8_t>(index)));
    const auto bytes = framed(sent.back());
    stream.insert(stream.end(), bytes.begin(), bytes.end());
  }
  feeder.feed(stream, 700'001);
  ASSERT_EQ(feeder.messages.size(), sent.size());
  for (std::size_t index = 0; index < sent.size(); ++index) {
    ASSERT_TRUE(std::equal(sent[index].begin(), sent[index].end(), feeder.messages[index].data(),
                           feeder.messages[index].data() + feeder.messages[index].size()))
        << "message " << index;
  }
  // Only the unconsumed tails were moved, each byte at most once.
  EXPECT_LE(buffer.relocatedByteCount(), stream.size());
}

// A 20 MiB message between two 1,000-byte ones is read at the default size, so its body far
// exceeds any single read.
TEST(StreamReceiveBufferTest, MessageLargerThanTheBlockIsCopiedAtMostOnce) {
  StreamReceiveBuffer buffer;
  Feeder feeder(buffer);
  const auto small = framed(patterned(1'000, 1));
  const auto large = framed(patterned(20 * 1024 * 1024, 2));
  std::vector<std::uint8_t> stream = small;
  stream.insert(stream.end(), large.begin(), large.end());
  stream.insert(stream.end(), small.begin(), small.end());
  feeder.feed(stream);
  ASSERT_EQ(feeder.messages.size(), 3u);
  EXPECT_EQ(feeder.messages[1].size(), 20u * 1024 * 1024);
  EXPECT_EQ(feeder.messages[1], Bytes::copyOf(large.data() + 4, large.size() - 4));
  // The growth moved what had arrived of the large message by then: one read at most.
  EXPECT_LE(buffer.relocatedByteCount(), StreamReceiveBuffer::kMaximumReadBytes);
}

// Feeds only the prefix first so the buffer knows the length. Each later readRoom() must offer no
// more than the bytes still missing from the 3 MiB + 5 body, so no read runs past the end of the
// message.
TEST(StreamReceiveBufferTest, ReadsOfALargeMessageStopAtItsEnd) {
  StreamReceiveBuffer buffer;
  Feeder feeder(buffer);
  const auto large = framed(patterned(3 * 1024 * 1024 + 5, 3));
  feeder.feed(std::vector<std::uint8_t>(large.begin(), large.begin() + 4));
  std::size_t remaining = large.size() - 4;
  std::size_t offset = 4;
  while (remaining > 0) {
    auto room = buffer.readRoom();
    ASSERT_LE(room.size(), remaining);
    std::memcpy(room.data(), large.data() + offset, room.size());
    buffer.commitRead(room.size());
    offset += room.size();
    remaining -= room.size();
  }
  // Draining only after the last byte checks that the whole body yields exactly one message.
  feeder.drain();
  ASSERT_EQ(feeder.messages.size(), 1u);
}

// The prefix 08 00 00 01 is one above the length the next test accepts. It is refused once, the
// buffer drops everything including the trailing 'x' and 'y', and a following framed "ok" decodes
// from a fresh prefix.
TEST(StreamReceiveBufferTest, LengthAboveTheLimitEmptiesTheBufferAndFramingResumes) {
  StreamReceiveBuffer buffer;
  Feeder feeder(buffer);
  feeder.feed({0x08, 0x00, 0x00, 0x01, 'x', 'y'});
  EXPECT_EQ(feeder.tooLargeCount, 1);
  EXPECT_EQ(buffer.bufferedByteCount(), 0u);
  feeder.feed(framed({'o', 'k'}));
  ASSERT_EQ(feeder.messages.size(), 1u);
  EXPECT_EQ(feeder.messages[0].text(), "ok");
}

// At the limit the length is accepted and held: the 4 prefix bytes and 'x' stay buffered. The
// block is grown to fit the whole prefix and body, and clear() shrinks it back to kBlockCapacity.
TEST(StreamReceiveBufferTest, LengthAtTheLimitIsAwaitedNotRefused) {
  StreamReceiveBuffer buffer;
  Feeder feeder(buffer);
  feeder.feed({0x08, 0x00, 0x00, 0x00, 'x'});
  EXPECT_EQ(feeder.tooLargeCount, 0);
  EXPECT_EQ(buffer.bufferedByteCount(), 5u);
  // Room for the whole announced message is set aside once.
  EXPECT_GE(buffer.readRoom().size(), 1u);
  EXPECT_GE(buffer.currentBlock()->capacity(), std::size_t{StreamReceiveBuffer::kMaximumMessageLength} + 4);
  buffer.clear();
  EXPECT_EQ(buffer.currentBlock()->capacity(), StreamReceiveBuffer::kBlockCapacity);
}

// Both messages arrive in one read: a zero prefix yields an empty message at once, and the next
// prefix, 00 00 00 01, is parsed straight after it.
TEST(StreamReceiveBufferTest, ZeroLengthAndShortMessagesAreDelivered) {
  StreamReceiveBuffer buffer;
  Feeder feeder(buffer);
  feeder.feed({0, 0, 0, 0, 0, 0, 0, 1, 'z'});
  ASSERT_EQ(feeder.messages.size(), 2u);
  EXPECT_TRUE(feeder.messages[0].empty());
  EXPECT_EQ(feeder.messages[1].text(), "z");
}

// Keeps one delivered 1,000-byte message while six 3 MiB messages pass through, so its block may
// be compacted or handed out again; the held message must still equal what was sent.
TEST(StreamReceiveBufferTest, HeldMessageIsNotOverwrittenWhenItsBlockComesBackIntoUse) {
  StreamReceiveBuffer buffer;
  Feeder feeder(buffer);
  const auto first = patterned(1'000, 9);
  feeder.feed(framed(first));
  const Bytes held = feeder.messages.at(0);
  feeder.messages.clear();
  for (int round = 0; round < 6; ++round) {
    feeder.feed(framed(patterned(3 * 1024 * 1024, static_cast<std::uint8_t>(round))));
    feeder.messages.clear();
  }
  EXPECT_EQ(held, Bytes::copyOf(first.data(), first.size()));
}

// Past the compaction threshold the buffer moves on; it may reuse its own block only when no
// message still points into it.
TEST(StreamReceiveBufferTest, CompactionReusesTheBlockOnlyWhenNoMessageHoldsIt) {
  // Sends the same five messages of 1 MiB + 3 bytes twice. In one run each message is checked and
  // dropped; in the other all of them are kept. With nothing held the buffer ends on its first
  // block again; with messages held it must have moved on, and every held message must still
  // match.
  for (const bool holdMessages : {false, true}) {
    SCOPED_TRACE(holdMessages ? "messages held" : "messages dropped");
    StreamReceiveBuffer buffer;
    Feeder feeder(buffer);
    const ByteBlock* firstBlock = buffer.currentBlock().get();
    std::vector<std::vector<std::uint8_t>> sent;
    for (int index = 0; index < 5; ++index) {
      sent.push_back(patterned(1024 * 1024 + 3, static_cast<std::uint8_t>(index)));
      feeder.feed(framed(sent.back()));
      if (!holdMessages) {
        ASSERT_EQ(feeder.messages.size(), 1u);
        EXPECT_EQ(feeder.messages[0], Bytes::copyOf(sent.back().data(), sent.back().size()));
        feeder.messages.clear();
      }
    }
    EXPECT_EQ(buffer.currentBlock().get() == firstBlock, !holdMessages);
    if (holdMessages) {
      ASSERT_EQ(feeder.messages.size(), sent.size());
      for (std::size_t index = 0; index < sent.size(); ++index) {
        EXPECT_EQ(feeder.messages[index], Bytes::copyOf(sent[index].data(), sent[index].size())) << index;
      }
    }
  }
}

}  // namespace
}  // namespace halvane
