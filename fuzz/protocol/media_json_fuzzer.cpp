#include "fuzz/protocol/fuzz_input.h"
#include "fuzz/protocol/json_round_trip.h"
#include "protocol/media_records.h"

using namespace halvane;
using fuzz::decodeAndRoundTrip;

// The JSON video path's records, fed directly so that the fuzzer need not find its way through the
// envelope's Base64 first.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Bytes message = fuzz::poisonedInput(data, size);
  decodeAndRoundTrip<EncodedFrame>(message.text());
  decodeAndRoundTrip<VideoPacket>(message.text());
  decodeAndRoundTrip<FrameMetadata>(message.text());
  return 0;
}
