/*
 * Parses fuzz bytes, copied into a block with poisoned padding, as a binary audio frame. Every
 * accepted frame must keep its payload inside the message, match the header's payload length, and
 * survive serializing and parsing again unchanged.
 */
#include "fuzz/protocol/fuzz_input.h"
#include "protocol/binary_wire.h"

using namespace halvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Bytes message = fuzz::poisonedInput(data, size);
  const auto frame = BinaryAudioWire::deserialize(message);
  if (!frame) return 0;
  fuzz::requireInside(frame->payload, message);
  if (frame->payload.size() != static_cast<std::uint64_t>(frame->header.payloadLength)) std::abort();
  const auto rewritten = BinaryAudioWire::serialize(frame->header, frame->payload);
  if (!rewritten) std::abort();
  const auto again = BinaryAudioWire::deserialize(*rewritten);
  if (!again || again->header != frame->header || again->payload != frame->payload) std::abort();
  return 0;
}
