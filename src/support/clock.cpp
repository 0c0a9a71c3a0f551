/*
 * Reads CLOCK_MONOTONIC and folds seconds and nanoseconds into one count; for example, 2 s and 500
 * ns give 2,000,000,500.
 */
#include "support/clock.h"

#include <ctime>

namespace halvane {

std::uint64_t monotonicNanoseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000ull + static_cast<std::uint64_t>(now.tv_nsec);
}

}  // namespace halvane
