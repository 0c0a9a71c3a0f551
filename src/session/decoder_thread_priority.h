#pragma once

#include <string_view>

namespace halvane {

// Moves the calling thread (and the threads it starts later, such as a codec's slice threads) to
// real-time scheduling, or failing that to the lowest nice value the process may set. Writes one
// line under `tag` when real-time scheduling was refused.
void raiseDecoderThreadPriority(std::string_view tag);

}  // namespace halvane
