// Cuts an arbitrary byte stream into reads of arbitrary sizes and checks that the receive buffer
// yields exactly the messages of a plain framing over the same reads, and that every message it
// handed out is still intact at the end.
//
// The first byte picks the read size; most messages are under 64 KiB, some just over 8 MiB and
// some over the limit, so that compaction, growth and refusal all occur.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "transport/stream_receive_buffer.h"

using halvane::Bytes;
using halvane::StreamReceiveBuffer;

namespace {

// Turns fuzz bytes into a stream of length-prefixed messages: each record is a 3-byte length code
// followed by that many bytes (repeated to reach large sizes cheaply).
std::string buildStream(const std::uint8_t* data, std::size_t size, std::size_t largestStream) {
  std::string stream;
  std::size_t offset = 0;
  while (offset + 3 <= size && stream.size() < largestStream) {
    const std::uint32_t code = (std::uint32_t{data[offset]} << 16) | (std::uint32_t{data[offset + 1]} << 8) | data[offset + 2];
    offset += 3;
    std::uint32_t length = code & 0xFFFF;
    if ((code >> 22) == 2) length += 8 * 1024 * 1024;
    if ((code >> 22) == 3) length = StreamReceiveBuffer::kMaximumMessageLength + 1 + (code & 0xFF);
    if (length > StreamReceiveBuffer::kMaximumMessageLength) {
      stream += {static_cast<char>(length >> 24), static_cast<char>(length >> 16), static_cast<char>(length >> 8),
                 static_cast<char>(length)};
      continue;
    }
    stream += {static_cast<char>(length >> 24), static_cast<char>(length >> 16), static_cast<char>(length >> 8),
               static_cast<char>(length)};
    const char fill = offset < size ? static_cast<char>(data[offset++]) : 'x';
    stream.append(length, fill);
  }
  return stream;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::size_t readSize = 1 + std::size_t{data[0]} * 9'000;
  // Bounded so that one input takes at most a few thousand reads.
  const std::size_t largestStream = std::min<std::size_t>(readSize * 4'000, 24 * 1024 * 1024);
  const std::string stream = buildStream(data + 1, size - 1, largestStream);

  StreamReceiveBuffer buffer;
  // The plain framing: a growing string, drained after every read; an over-limit length empties it.
  std::string plain;
  std::size_t plainStart = 0;
  std::vector<std::string> expected;
  std::vector<Bytes> messages;
  std::vector<std::string> copies;
  std::size_t offset = 0;
  while (offset < stream.size()) {
    auto room = buffer.readRoom();
    if (room.empty() || room.size() > StreamReceiveBuffer::kMaximumReadBytes) std::abort();
    const std::size_t count = std::min({room.size(), readSize, stream.size() - offset});
    std::memcpy(room.data(), stream.data() + offset, count);
    buffer.commitRead(count);
    offset += count;
    for (;;) {
      auto next = buffer.nextMessage();
      if (auto* message = std::get_if<Bytes>(&next)) {
        messages.push_back(*message);
        copies.emplace_back(message->text());
        continue;
      }
      break;
    }
    if (buffer.relocatedByteCount() > offset) std::abort();

    plain.append(stream, offset - count, count);
    while (plain.size() - plainStart >= 4) {
      const auto* raw = reinterpret_cast<const std::uint8_t*>(plain.data() + plainStart);
      const std::uint32_t length = (std::uint32_t{raw[0]} << 24) | (std::uint32_t{raw[1]} << 16) |
                                   (std::uint32_t{raw[2]} << 8) | raw[3];
      if (length > StreamReceiveBuffer::kMaximumMessageLength) {
        plain.clear();
        plainStart = 0;
        break;
      }
      if (plain.size() - plainStart < std::size_t{length} + 4) break;
      expected.push_back(plain.substr(plainStart + 4, length));
      plainStart += std::size_t{length} + 4;
    }
  }
  if (expected != copies) std::abort();
  for (std::size_t index = 0; index < messages.size(); ++index) {
    if (messages[index].text() != copies[index]) std::abort();
  }
  return 0;
}
