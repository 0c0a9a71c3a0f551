#pragma once

#include <cstdint>

namespace halvane {

// Every receiver-side time: CLOCK_MONOTONIC in nanoseconds.
std::uint64_t monotonicNanoseconds();

}  // namespace halvane
