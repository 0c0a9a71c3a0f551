#pragma once

#include "app/receiver_options.h"

namespace halvane {

// Runs the receiver without a window until SIGINT or SIGTERM: listens, advertises, keeps the
// machine awake while a stream runs, and prints state changes and a status line. Returns the
// process exit status. Call it from the process's first thread before any other thread starts.
int runHeadlessReceiver(const ReceiverOptions& options);

}  // namespace halvane
