#pragma once

#include <string>

#include "session/receiver_session_coordinator.h"

namespace halvane {

// "state=running peer="Studio" frames=1200 fps=60.00 Mbit/s=19.87 jitter=0.21ms cursor=120.00/s
// error=-"; "-" stands for a figure that has no value yet. Main thread.
std::string formatStatusLine(const ReceiverSessionCoordinator& coordinator);

}  // namespace halvane
