/*
 * Turns the receiver's arguments into a ReceiverOptions, a help request or the first error found,
 * and holds the help text. Arguments are read left to right. Options that take a value consume the
 * next argument, and a later repeat of an option overrides an earlier one.
 */
#include "app/receiver_options.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace halvane {
namespace {

// Accepts only the whole text as a decimal number from 1 to 65535: "8080" passes, while "0",
// "65536", "-1" and "80x" fail.
std::optional<std::uint16_t> parsePort(const std::string& text) {
  unsigned value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value == 0 || value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

std::optional<double> parseSeconds(const std::string& text) {
  // This check is needed because strtod consumes nothing from an empty string, which would pass
  // the end check below with a value of 0.
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  // The whole text must be used, so "5s" and "5 " fail while "1e3" gives 1000. Infinities, NaN,
  // negatives and anything over a day fail.
  if (end != text.c_str() + text.size() || !std::isfinite(value) || value < 0 || value > 86'400) return std::nullopt;
  return value;
}

}  // namespace

ParsedReceiverOptions parseReceiverOptions(const std::vector<std::string>& arguments) {
  ReceiverOptions options;
  for (std::size_t index = 0; index < arguments.size(); ++index) {
    const std::string& argument = arguments[index];
    // Advances index past the value it returns, so the loop skips that value. At the last argument
    // it returns nothing, and the option reports its error.
    const auto value = [&]() -> std::optional<std::string> {
      if (index + 1 >= arguments.size()) return std::nullopt;
      // Any next argument is taken as the value, even one that looks like an option: "--name
      // --headless" advertises the name "--headless".
      return arguments[++index];
    };
    // Help wins only if it is reached first: "--bogus --help" stops at the unknown option.
    if (argument == "--help" || argument == "-h") return ReceiverHelpRequested{};
    if (argument == "--headless") {
      options.headless = true;
    } else if (argument == "--port") {
      const auto text = value();
      const auto port = text ? parsePort(*text) : std::nullopt;
      if (!port) return ReceiverOptionsError{"--port needs a port number from 1 to 65535"};
      options.port = *port;
    } else if (argument == "--name") {
      const auto text = value();
      if (!text || text->empty()) return ReceiverOptionsError{"--name needs a non-empty name"};
      options.advertisedName = *text;
    } else if (argument == "--no-advertise") {
      options.advertise = false;
    } else if (argument == "--no-sleep-prevention") {
      options.preventSleep = false;
    } else if (argument == "--status-interval") {
      const auto text = value();
      const auto seconds = text ? parseSeconds(*text) : std::nullopt;
      if (!seconds) return ReceiverOptionsError{"--status-interval needs seconds from 0 to 86400"};
      options.statusIntervalSeconds = *seconds;
    } else if (argument == "--frame-timing") {
      const auto text = value();
      if (!text || text->empty()) return ReceiverOptionsError{"--frame-timing needs a file name"};
      options.frameTimingFile = *text;
    } else {
      return ReceiverOptionsError{"unknown option " + argument};
    }
  }
  // No arguments gives the defaults.
  return options;
}

std::string receiverHelpText() {
  return R"(Usage: halvane [--headless] [options]

Receives a sender's screen, pointer and sound over the network (TCP and UDP on the same port),
decodes the video, plays the sound, answers the sender's handshake and heartbeats, and advertises
itself on the local network. Without --headless it shows the stream in a window titled "Halvane"
(F11 or Ctrl+Cmd+F toggles full screen; closing the window or Ctrl+Q quits).

Options:
  --headless              run without a window: print state changes, log lines and a status line.
                          Also chosen when there is no display (DISPLAY and WAYLAND_DISPLAY unset).
  --port N                TCP and UDP port to listen on (default 50999)
  --name NAME             name to advertise (default: the pretty host name, else the host name)
  --no-advertise          do not publish the receiver through Avahi
  --no-sleep-prevention   do not keep the machine and display awake while a stream runs
  --status-interval S     seconds between headless status lines (default 1; 0 prints none)
  --frame-timing FILE     append one CSV line per drawn network frame: frame index, sender capture
                          and encode-complete times, receiver arrival, decode start, decode end and
                          store times (nanoseconds; the receiver's times on CLOCK_MONOTONIC), and
                          the payload size
  -h, --help              show this text

Status line fields: state, peer, frames drawn, frames per second, payload Mbit/s, jitter,
pointer samples per second, last error ("-" for none).
SIGINT, SIGTERM or quitting the window stops the listeners, withdraws the advertisement and
releases sleep prevention.
)";
}

}  // namespace halvane
