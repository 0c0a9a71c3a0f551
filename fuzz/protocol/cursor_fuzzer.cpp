#include <cmath>

#include "fuzz/protocol/fuzz_input.h"
#include "protocol/binary_wire.h"

using namespace halvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Bytes message = fuzz::poisonedInput(data, size);
  const auto state = BinaryCursorWire::deserialize(message);
  if (!state) return 0;
  if (state->appearance) std::abort();
  // A NaN never equals itself, so only the other samples can be compared after a rewrite.
  if (std::isnan(state->normalizedX) || std::isnan(state->normalizedY)) return 0;
  const auto again = BinaryCursorWire::deserialize(BinaryCursorWire::serialize(*state));
  if (!again || *again != *state) std::abort();
  return 0;
}
