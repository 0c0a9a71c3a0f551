/*
 * Builds the headless status line from the coordinator's counters and rates, one space-separated
 * field after another.
 */
#include "app/status_line.h"

#include <cstdio>
#include <optional>

namespace halvane {
namespace {

std::string figure(std::optional<double> value, const char* unit) {
  if (!value) return "-";
  char text[64];
  // Two decimals with the unit appended directly: 59.996 with "ms" gives "60.00ms", and no value
  // gives "-".
  std::snprintf(text, sizeof text, "%.2f%s", *value, unit);
  return text;
}

}  // namespace

std::string formatStatusLine(const ReceiverSessionCoordinator& coordinator) {
  const auto& error = coordinator.lastErrorMessage();
  // The peer name is quoted as it stands, with no escaping of any quotes inside it.
  return "state=" + describe(coordinator.state()) + " peer=\"" + coordinator.peerName() + "\"" +
         " frames=" + std::to_string(coordinator.receivedFrameCount()) +
         " fps=" + figure(coordinator.receivedFramesPerSecond(), "") +
         " Mbit/s=" + figure(coordinator.receivedMegabitsPerSecond(), "") +
         " jitter=" + figure(coordinator.estimatedJitterMilliseconds(), "ms") +
         " cursor=" + figure(coordinator.cursorPacketsReceivedPerSecond(), "/s") + " error=" + (error ? *error : "-");
}

}  // namespace halvane
