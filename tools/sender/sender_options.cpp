/*
 * Turns the sender's command line into a SenderOptions value, a help request or an error message.
 * Each "--" option is looked up in a table that is built once. Each entry says whether the option
 * takes a value and holds a handler that validates the text and writes one field. The first
 * handler error ends parsing. A bare word is the HOST, and conflicts between options are caught
 * either inside handlers, which see the options parsed so far, or after the loop.
 */
#include "sender_options.h"

#include <charconv>
#include <cmath>
#include <functional>
#include <map>

namespace halvane::sender {

namespace {

constexpr int kMaxDimension = 8192;
// This is the largest IPv4 UDP payload, 65,507 bytes, less 16; --chunk-size is capped at it.
constexpr std::size_t kMaxChunkSize = 65'507 - 16;

// Accepts only when from_chars consumes the whole text, so "60fps", " 60" or an empty string fail.
// A value outside the type's range, such as 70000 for uint16_t, also fails, and unsigned types do
// not accept a leading minus.
template <typename Integer>
std::optional<Integer> parseInteger(const std::string& text) {
  Integer value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Works like parseInteger but for decimals; from_chars also reads "inf" and "nan", which the
// isfinite check turns away.
std::optional<double> parseNumber(const std::string& text) {
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

// A trailing k/K multiplies by 1000 and m/M by a million before the range check. "8M" gives
// 8,000,000 and "1.5k" gives 1500, while "0.5k" gives 500 and fails the 1000 floor. A fractional
// result is truncated, so "1.0005k" gives 1000.
std::optional<std::int64_t> parseBitrate(const std::string& text) {
  if (text.empty()) return std::nullopt;
  double scale = 1;
  std::string digits = text;
  switch (text.back()) {
    case 'k': case 'K': scale = 1e3; digits.pop_back(); break;
    case 'm': case 'M': scale = 1e6; digits.pop_back(); break;
    default: break;
  }
  const auto value = parseNumber(digits);
  if (!value || *value <= 0) return std::nullopt;
  const double bits = *value * scale;
  if (bits < 1000 || bits > 2e9) return std::nullopt;
  return static_cast<std::int64_t>(bits);
}

struct Size {
  int width = 0;
  int height = 0;
};

// Splits at the first 'x': "1280x720" gives 1280 by 720, while "x720" and "1280x720x" fail because
// one side is not a whole number. The --size handler checks range and evenness.
std::optional<Size> parseSize(const std::string& text) {
  const auto cross = text.find('x');
  if (cross == std::string::npos) return std::nullopt;
  const auto width = parseInteger<int>(text.substr(0, cross));
  const auto height = parseInteger<int>(text.substr(cross + 1));
  if (!width || !height) return std::nullopt;
  return Size{*width, *height};
}

using Handler = std::function<std::optional<std::string>(SenderOptions&, const std::string&)>;

// takesValue decides whether parseSenderOptions supplies the next argument or an inline "=value";
// apply returns an error message or nothing.
struct OptionSpec {
  bool takesValue = true;
  Handler apply;
};

// Builds a handler that writes a whole number in [low, high] to the member. name only labels the
// error, e.g. "--fps needs a whole number from 1 to 240".
template <typename Integer>
Handler integerIn(Integer SenderOptions::*field, Integer low, Integer high, const char* name) {
  return [=](SenderOptions& options, const std::string& value) -> std::optional<std::string> {
    const auto parsed = parseInteger<Integer>(value);
    if (!parsed || *parsed < low || *parsed > high) {
      return std::string(name) + " needs a whole number from " + std::to_string(low) + " to " + std::to_string(high);
    }
    options.*field = *parsed;
    return std::nullopt;
  };
}

// Used for the fault counts: any value of 1 or more is stored, which also switches the optional
// field on.
Handler positiveCount(std::optional<std::uint64_t> SenderOptions::*field, const char* name) {
  return [=](SenderOptions& options, const std::string& value) -> std::optional<std::string> {
    const auto parsed = parseInteger<std::uint64_t>(value);
    if (!parsed || *parsed == 0) return std::string(name) + " needs a whole number of at least 1";
    options.*field = *parsed;
    return std::nullopt;
  };
}

// Text is std::string or std::optional<std::string>; an empty value is refused with the given
// complaint.
template <typename Text>
Handler nonEmptyText(Text SenderOptions::*field, const char* complaint) {
  return [=](SenderOptions& options, const std::string& value) -> std::optional<std::string> {
    if (value.empty()) return std::string(complaint);
    options.*field = value;
    return std::nullopt;
  };
}

// Used for switches without a value: the handler ignores its argument and stores the fixed value.
Handler flag(bool SenderOptions::*field, bool value) {
  return [=](SenderOptions& options, const std::string&) -> std::optional<std::string> {
    options.*field = value;
    return std::nullopt;
  };
}

// Built on the first call as a function-local static and shared by every later parse.
const std::map<std::string, OptionSpec>& optionTable() {
  static const std::map<std::string, OptionSpec> table = {
      {"--port", {true, integerIn<std::uint16_t>(&SenderOptions::port, 1, 65535, "--port")}},
      {"--name", {true, nonEmptyText(&SenderOptions::senderName, "--name needs a non-empty name")}},
      {"--hello-version",
       {true, integerIn<std::uint16_t>(&SenderOptions::helloProtocolVersion, 0, 65535, "--hello-version")}},
      {"--transport",
       {true,
        [](SenderOptions& options, const std::string& value) -> std::optional<std::string> {
          // tcp does not undo an earlier --json, because JSON envelopes also travel on the TCP
          // stream; "--json --transport tcp" stays json.
          if (value == "tcp") {
            if (options.carrier != VideoCarrier::json) options.carrier = VideoCarrier::tcp;
          } else if (value == "udp") {
            // --json and udp are refused in either order: here when --json came first, and in the
            // --json handler when udp came first.
            if (options.carrier == VideoCarrier::json) return "--transport udp cannot be combined with --json";
            options.carrier = VideoCarrier::udp;
          } else {
            return "--transport must be tcp or udp";
          }
          return std::nullopt;
        }}},
      {"--json",
       {false,
        [](SenderOptions& options, const std::string&) -> std::optional<std::string> {
          if (options.carrier == VideoCarrier::udp) return "--json cannot be combined with --transport udp";
          options.carrier = VideoCarrier::json;
          return std::nullopt;
        }}},
      {"--codec",
       {true,
        [](SenderOptions& options, const std::string& value) -> std::optional<std::string> {
          if (value == "h264") options.codec = VideoCodecChoice::h264;
          else if (value == "hevc") options.codec = VideoCodecChoice::hevc;
          else if (value == "raw") options.codec = VideoCodecChoice::raw;
          else return "--codec must be h264, hevc or raw";
          return std::nullopt;
        }}},
      {"--input", {true, nonEmptyText(&SenderOptions::inputFile, "--input needs a file name")}},
      {"--fps", {true, integerIn<int>(&SenderOptions::framesPerSecond, 1, 240, "--fps")}},
      {"--size",
       {true,
        [](SenderOptions& options, const std::string& value) -> std::optional<std::string> {
          // For example, 1280x720 passes, 1281x720 fails for its odd width, and 8x8 fails for
          // being below 16.
          const auto size = parseSize(value);
          if (!size || size->width < 16 || size->height < 16 || size->width > kMaxDimension ||
              size->height > kMaxDimension || size->width % 2 != 0 || size->height % 2 != 0) {
            return "--size needs WIDTHxHEIGHT, even numbers from 16 to " + std::to_string(kMaxDimension);
          }
          options.width = size->width;
          options.height = size->height;
          return std::nullopt;
        }}},
      {"--bitrate",
       {true,
        [](SenderOptions& options, const std::string& value) -> std::optional<std::string> {
          const auto bits = parseBitrate(value);
          if (!bits) return "--bitrate needs bits per second from 1k to 2000M (suffix k or M allowed)";
          options.bitrateBitsPerSecond = *bits;
          return std::nullopt;
        }}},
      {"--keyint", {true, integerIn<int>(&SenderOptions::keyFrameInterval, 1, 100'000, "--keyint")}},
      {"--chunk-size",
       {true, integerIn<std::size_t>(&SenderOptions::chunkSize, 1, kMaxChunkSize, "--chunk-size")}},
      {"--duration",
       {true,
        [](SenderOptions& options, const std::string& value) -> std::optional<std::string> {
          const auto seconds = parseNumber(value);
          // 0 is allowed and means stream until interrupted.
          if (!seconds || *seconds < 0 || *seconds > 1e7) return "--duration needs seconds, 0 or more";
          options.durationSeconds = *seconds;
          return std::nullopt;
        }}},
      {"--no-cursor", {false, flag(&SenderOptions::sendCursor, false)}},
      {"--cursor-json", {false, flag(&SenderOptions::cursorAsJson, true)}},
      {"--no-audio", {false, flag(&SenderOptions::sendAudio, false)}},
      {"--report", {true, nonEmptyText(&SenderOptions::reportFile, "--report needs a file name")}},
      {"--frame-log", {true, nonEmptyText(&SenderOptions::frameLogFile, "--frame-log needs a file name")}},
      {"--save-stream", {true, nonEmptyText(&SenderOptions::codedStreamFile, "--save-stream needs a file name")}},
      {"--drop-chunks",
       {true,
        [](SenderOptions& options, const std::string& value) -> std::optional<std::string> {
          const auto probability = parseNumber(value);
          // Both bounds are inclusive: 0 never drops a chunk and 1 drops every one.
          if (!probability || *probability < 0 || *probability > 1) return "--drop-chunks needs a probability from 0 to 1";
          options.dropChunkProbability = *probability;
          return std::nullopt;
        }}},
      {"--corrupt-every", {true, positiveCount(&SenderOptions::corruptEvery, "--corrupt-every")}},
      {"--bad-version-every", {true, positiveCount(&SenderOptions::badVersionEvery, "--bad-version-every")}},
      {"--reconnect-every",
       {true,
        [](SenderOptions& options, const std::string& value) -> std::optional<std::string> {
          const auto seconds = parseNumber(value);
          if (!seconds || *seconds < 0.1 || *seconds > 1e7) return "--reconnect-every needs seconds, at least 0.1";
          options.reconnectEverySeconds = *seconds;
          return std::nullopt;
        }}},
  };
  return table;
}

}  // namespace

// Arguments are handled left to right, and the first problem returned ends parsing. --help or -h
// returns help as soon as it is reached, so arguments after it are not checked, but an error
// before it still wins.
ParsedOptions parseSenderOptions(const std::vector<std::string>& arguments) {
  SenderOptions options;
  bool hostSeen = false;
  for (std::size_t index = 0; index < arguments.size(); ++index) {
    std::string argument = arguments[index];
    if (argument == "--help" || argument == "-h") return HelpRequested{};
    // Anything not starting with "--" is HOST. A second one is refused even if it looks like an
    // option, and a lone "-", "-x" or an empty argument is refused as an unknown option.
    if (argument.rfind("--", 0) != 0) {
      if (hostSeen) return OptionsError{"more than one HOST given: " + argument};
      if (argument.empty() || argument.front() == '-') return OptionsError{"unknown option " + argument};
      options.host = argument;
      hostSeen = true;
      continue;
    }
    std::optional<std::string> inlineValue;
    // "--port=80" splits at the first '=', so the value itself may hold more '=' signs.
    if (const auto equals = argument.find('='); equals != std::string::npos) {
      inlineValue = argument.substr(equals + 1);
      argument.resize(equals);
    }
    const auto& table = optionTable();
    const auto spec = table.find(argument);
    if (spec == table.end()) return OptionsError{"unknown option " + argument};
    std::string value;
    if (spec->second.takesValue) {
      if (inlineValue) {
        value = *inlineValue;
      } else if (index + 1 < arguments.size()) {
        value = arguments[++index];
      } else {
        return OptionsError{argument + " needs a value"};
      }
    } else if (inlineValue) {
      return OptionsError{argument + " takes no value"};
    }
    if (auto error = spec->second.apply(options, value)) return OptionsError{*error};
  }
  // Checked after the loop so the conflict is caught whichever of the two flags comes first.
  if (options.cursorAsJson && !options.sendCursor) {
    return OptionsError{"--cursor-json cannot be combined with --no-cursor"};
  }
  return options;
}

// The defaults and ranges stated here are those of SenderOptions and the option table; changing
// one side does not change the other.
std::string senderHelpText() {
  return R"(Usage: halvane-send [options] [HOST]

Streams a test picture (or a video file), a pointer and a tone to a Halvane receiver at HOST
(default 127.0.0.1) and reports the latency the receiver's heartbeat replies reveal.

Connection
  --port N               TCP port of the receiver; UDP traffic goes to the same port (default 50999)
  --name NAME            sender name in the hello (default halvane-send)
  --hello-version N      protocol version the hello asks for (default 2)

Video
  --codec h264|hevc|raw  libx264, libx265 (zero latency, no B-frames) or raw BGRA (default h264)
  --input FILE           read the pictures from a video file (played in a loop) instead of the
                         moving test pattern with its frame counter
  --fps N                frames per second, 1 to 240 (default 60)
  --size WxH             picture size, even numbers (default 1280x720, or the file's size)
  --bitrate B            target bit rate in bits per second, suffix k or M allowed (default 8M)
  --keyint N             frames between key frames (default 120)
  --transport tcp|udp    "LXVF" frames on the TCP stream, or "LXVD" chunks by UDP (default tcp)
  --chunk-size N         payload bytes per UDP chunk (default 1200)
  --json                 video as JSON videoFrame envelopes on the TCP stream

Pointer and sound
  --no-cursor            send no pointer samples (otherwise "LXCM" datagrams at 120 Hz)
  --cursor-json          pointer samples as cursorState envelopes on the stream, with a PNG
                         appearance
  --no-audio             send no sound (otherwise a 440 Hz tone in 10 ms "LXAF" frames)

Run and report
  --duration S           seconds to stream, 0 for until interrupted (default 10)
  --report FILE          also write the final figures to FILE as JSON
  --frame-log FILE       write one CSV line per video frame sent: its index and the
                         CLOCK_MONOTONIC nanoseconds at which it went to the socket
  --save-stream FILE     write the coded video sent as an H.264 or HEVC Annex B stream

Faults
  --drop-chunks P        drop each UDP video chunk with probability P
  --corrupt-every N      damage the payload of every Nth video frame so that it fails to decode
  --reconnect-every S    close the connection every S seconds and connect again
  --bad-version-every N  send every Nth heartbeat in an envelope of version 3

  -h, --help             show this text

Exit status: 0 after a complete run, 1 for bad options, 2 when the connection fails or is
lost, 3 when the receiver refuses the hello.
)";
}

}  // namespace halvane::sender
