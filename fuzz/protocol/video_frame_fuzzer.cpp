/*
 * Parses fuzz bytes as a binary video frame with optional VPS, SPS and PPS parameter sets. Each
 * present set and the payload must lie inside the message, and the payload must match the header's
 * length. The frame is serialized and parsed again, and the result must match the header and
 * payload.
 */
#include "fuzz/protocol/fuzz_input.h"
#include "protocol/binary_wire.h"

using namespace halvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Bytes message = fuzz::poisonedInput(data, size);
  const auto frame = BinaryFrameWire::deserialize(message);
  if (!frame) return 0;
  // A present parameter set may not be empty, so an absent one is the only way to say there is
  // none.
  for (const auto* part : {&frame->vps, &frame->sps, &frame->pps}) {
    if (*part) {
      fuzz::requireInside(**part, message);
      if ((*part)->empty()) std::abort();
    }
  }
  fuzz::requireInside(frame->payload, message);
  if (frame->payload.size() != static_cast<std::uint64_t>(frame->header.payloadLength)) std::abort();
  const auto rewritten = BinaryFrameWire::serialize(frame->header, frame->vps.value_or(Bytes()),
                                                    frame->sps.value_or(Bytes()), frame->pps.value_or(Bytes()),
                                                    frame->payload);
  if (!rewritten) std::abort();
  // A sender may announce "vpsLength": 0; written again, a frame without a VPS leaves the key out.
  BinaryFrameHeader expected = frame->header;
  // For example, a header announcing vpsLength 0 is rewritten with no VPS key, so it parses back
  // with vpsLength absent rather than 0.
  if (expected.vpsLength == 0) expected.vpsLength.reset();
  const auto again = BinaryFrameWire::deserialize(*rewritten);
  if (!again || again->header != expected || again->payload != frame->payload) std::abort();
  return 0;
}
