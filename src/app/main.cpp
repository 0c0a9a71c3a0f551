/*
 * Parses the command line and picks a mode. Help exits 0 and a usage error exits 2; otherwise the
 * headless or desktop receiver runs, and its result becomes the exit status.
 */
#include <cstdio>
#include <cstdlib>
#include <string>
#include <variant>
#include <vector>

#include "app/desktop_receiver.h"
#include "app/headless_receiver.h"
#include "app/receiver_options.h"
#include "support/log.h"

int main(int argc, char** argv) {
  using namespace halvane;
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  const ParsedReceiverOptions parsed = parseReceiverOptions(arguments);
  if (std::holds_alternative<ReceiverHelpRequested>(parsed)) {
    std::fputs(receiverHelpText().c_str(), stdout);
    return 0;
  }
  if (const auto* error = std::get_if<ReceiverOptionsError>(&parsed)) {
    std::fprintf(stderr, "halvane: %s\nTry 'halvane --help'.\n", error->message.c_str());
    return 2;
  }
  const ReceiverOptions& options = std::get<ReceiverOptions>(parsed);
  if (options.headless) return runHeadlessReceiver(options);
  // Only unset variables count, so a set but empty DISPLAY still chooses the desktop receiver.
  if (std::getenv("DISPLAY") == nullptr && std::getenv("WAYLAND_DISPLAY") == nullptr) {
    logLine("[Halvane]", "No display found (DISPLAY and WAYLAND_DISPLAY are unset); running headless.");
    return runHeadlessReceiver(options);
  }
  return runDesktopReceiver(options);
}
