#pragma once

#include <sanitizer/asan_interface.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "support/bytes.h"

namespace halvane::fuzz {

// The fuzzer's bytes in a block of their own whose padding is poisoned, so that a parser reading even
// one byte past its input is caught although every block carries readable padding.
inline Bytes poisonedInput(const std::uint8_t* data, std::size_t size) {
  auto block = ByteBlock::create(size);
  if (size > 0) std::memcpy(block->data(), data, size);
  ASAN_POISON_MEMORY_REGION(block->data() + size, ByteBlock::kPadding);
  return Bytes(std::move(block), 0, size);
}

// Every slice a parser hands out must lie inside the message it was cut from.
inline void requireInside(const Bytes& slice, const Bytes& whole) {
  if (slice.empty()) return;
  if (slice.block() != whole.block() || slice.data() < whole.data() ||
      slice.data() + slice.size() > whole.data() + whole.size()) {
    std::abort();
  }
}

}  // namespace halvane::fuzz
