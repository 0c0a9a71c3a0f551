/*
 * Declares the sender's settings with their defaults, and the three results the command-line
 * parser can give: settings, a help request or an error message.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace halvane::sender {

enum class VideoCodecChoice { h264, hevc, raw };
enum class VideoCarrier { tcp, udp, json };

struct SenderOptions {
  std::string host = "127.0.0.1";
  std::uint16_t port = 50999;
  std::string senderName = "halvane-send";
  std::uint16_t helloProtocolVersion = 2;

  // json sends video as envelopes on the TCP stream; the parser refuses json together with udp.
  VideoCarrier carrier = VideoCarrier::tcp;
  VideoCodecChoice codec = VideoCodecChoice::h264;
  std::optional<std::string> inputFile;
  int framesPerSecond = 60;
  // Absent: 1280x720 for the test pattern, the file's own size for a file.
  std::optional<int> width;
  std::optional<int> height;
  std::int64_t bitrateBitsPerSecond = 8'000'000;
  int keyFrameInterval = 120;
  // Payload bytes per UDP chunk, from 1 to 65,491 as parsed.
  std::size_t chunkSize = 1200;
  double durationSeconds = 10;  // 0: until interrupted

  bool sendCursor = true;
  bool cursorAsJson = false;
  bool sendAudio = true;

  std::optional<std::string> reportFile;
  std::optional<std::string> frameLogFile;
  std::optional<std::string> codedStreamFile;

  double dropChunkProbability = 0;
  // The fault settings stay empty, and so each fault stays off, unless an option gives it a value.
  std::optional<std::uint64_t> corruptEvery;
  std::optional<double> reconnectEverySeconds;
  std::optional<std::uint64_t> badVersionEvery;
};

struct HelpRequested {};
struct OptionsError {
  std::string message;
};

using ParsedOptions = std::variant<SenderOptions, HelpRequested, OptionsError>;

// Returns the first error met, or help as soon as -h or --help is reached.
ParsedOptions parseSenderOptions(const std::vector<std::string>& arguments);

std::string senderHelpText();

}  // namespace halvane::sender
