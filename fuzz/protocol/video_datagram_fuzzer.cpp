/*
 * Parses fuzz bytes as one video datagram. An accepted chunk must point inside the datagram, carry
 * an index below its count, announce at most 65535 chunks, and hold every byte after a 16-byte
 * header.
 */
#include "fuzz/protocol/fuzz_input.h"
#include "protocol/binary_wire.h"

using namespace halvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Bytes datagram = fuzz::poisonedInput(data, size);
  const auto chunk = VideoDatagramWire::deserialize(datagram);
  if (!chunk) return 0;
  fuzz::requireInside(chunk->payload, datagram);
  if (chunk->chunkIndex < 0 || chunk->chunkIndex >= chunk->chunkCount || chunk->chunkCount > 65535) std::abort();
  if (chunk->payload.size() + 16 != datagram.size()) std::abort();
  return 0;
}
