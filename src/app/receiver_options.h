#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace halvane {

// The command line of the receiver program.
struct ReceiverOptions {
  bool headless = false;
  std::uint16_t port = 50999;
  // Absent: the pretty host name, else the host name.
  std::optional<std::string> advertisedName;
  bool advertise = true;
  bool preventSleep = true;
  double statusIntervalSeconds = 1;  // 0: no status lines
  std::optional<std::string> frameTimingFile;
};

struct ReceiverHelpRequested {};
struct ReceiverOptionsError {
  std::string message;
};

using ParsedReceiverOptions = std::variant<ReceiverOptions, ReceiverHelpRequested, ReceiverOptionsError>;

// Arguments without the program name.
ParsedReceiverOptions parseReceiverOptions(const std::vector<std::string>& arguments);

std::string receiverHelpText();

}  // namespace halvane
