/*
 * Tests for parseSenderOptions and senderHelpText. Each test passes an argument list and checks
 * which result comes back: SenderOptions, HelpRequested or OptionsError. For SenderOptions it also
 * checks the parsed field values. parseOk is the shared helper: it reports any non-options result
 * as a failure but still returns a usable value, so a bad parse fails the test without stopping
 * it.
 */
#include <gtest/gtest.h>

#include "sender_options.h"

namespace halvane::sender {
namespace {

// Records the parser's error message as a non-fatal failure, then returns a default-constructed
// SenderOptions in place of a std::get that would throw. The caller's field checks therefore still
// run.
SenderOptions parseOk(const std::vector<std::string>& arguments) {
  const auto parsed = parseSenderOptions(arguments);
  if (const auto* error = std::get_if<OptionsError>(&parsed)) ADD_FAILURE() << error->message;
  // A HelpRequested result also falls through here; it adds no failure above but yields default
  // options.
  return std::holds_alternative<SenderOptions>(parsed) ? std::get<SenderOptions>(parsed) : SenderOptions{};
}

TEST(SenderOptions, DefaultsWithoutArguments) {
  // With no arguments every field keeps its default. Width tests false because no --size was
  // given.
  const SenderOptions options = parseOk({});
  EXPECT_EQ(options.host, "127.0.0.1");
  EXPECT_EQ(options.port, 50999);
  EXPECT_EQ(options.carrier, VideoCarrier::tcp);
  EXPECT_EQ(options.codec, VideoCodecChoice::h264);
  EXPECT_EQ(options.framesPerSecond, 60);
  EXPECT_FALSE(options.width);
  EXPECT_TRUE(options.sendCursor);
  EXPECT_TRUE(options.sendAudio);
  EXPECT_FALSE(options.cursorAsJson);
}

TEST(SenderOptions, EveryOptionIsTaken) {
  // Uses both spellings (--port 6000 and --transport=udp), and a leading bare word taken as the
  // host. It covers every listed option except three. --json conflicts with udp, --no-cursor
  // conflicts with --cursor-json, and --help turns the result into HelpRequested.
  const SenderOptions options = parseOk({"receiver.local", "--port", "6000", "--transport=udp", "--codec", "hevc",
                                         "--fps", "30", "--size", "640x360", "--bitrate", "2.5M", "--keyint", "15",
                                         "--chunk-size", "900", "--duration", "2.5", "--cursor-json", "--no-audio",
                                         "--report", "out.json", "--frame-log", "frames.csv", "--drop-chunks", "0.1", "--corrupt-every", "7",
                                         "--reconnect-every", "1.5", "--bad-version-every", "3", "--name", "bench",
                                         "--hello-version", "3", "--input", "clip.mkv"});
  EXPECT_EQ(options.host, "receiver.local");
  EXPECT_EQ(options.port, 6000);
  EXPECT_EQ(options.carrier, VideoCarrier::udp);
  EXPECT_EQ(options.codec, VideoCodecChoice::hevc);
  EXPECT_EQ(options.framesPerSecond, 30);
  EXPECT_EQ(options.width, 640);
  EXPECT_EQ(options.height, 360);
  // 2.5M scales by one million: 2.5 × 1,000,000 = 2,500,000 bits per second, so a fractional
  // number before a suffix is accepted.
  EXPECT_EQ(options.bitrateBitsPerSecond, 2'500'000);
  EXPECT_EQ(options.keyFrameInterval, 15);
  EXPECT_EQ(options.chunkSize, 900u);
  EXPECT_DOUBLE_EQ(options.durationSeconds, 2.5);
  EXPECT_TRUE(options.cursorAsJson);
  EXPECT_FALSE(options.sendAudio);
  EXPECT_EQ(options.reportFile, "out.json");
  EXPECT_EQ(options.frameLogFile, "frames.csv");
  EXPECT_DOUBLE_EQ(options.dropChunkProbability, 0.1);
  EXPECT_EQ(options.corruptEvery, 7u);
  EXPECT_EQ(options.reconnectEverySeconds, 1.5);
  EXPECT_EQ(options.badVersionEvery, 3u);
  EXPECT_EQ(options.senderName, "bench");
  EXPECT_EQ(options.helloProtocolVersion, 3);
  EXPECT_EQ(options.inputFile, "clip.mkv");
}

TEST(SenderOptions, BitrateSuffixes) {
  // M multiplies by 10^6 and k by 10^3: 20M gives 20,000,000 and 800k gives 800,000. A bare number
  // is taken as bits per second.
  EXPECT_EQ(parseOk({"--bitrate", "20M"}).bitrateBitsPerSecond, 20'000'000);
  EXPECT_EQ(parseOk({"--bitrate", "800k"}).bitrateBitsPerSecond, 800'000);
  EXPECT_EQ(parseOk({"--bitrate", "1500000"}).bitrateBitsPerSecond, 1'500'000);
}

TEST(SenderOptions, JsonCarrier) {
  EXPECT_EQ(parseOk({"--json"}).carrier, VideoCarrier::json);
  // --json sets the carrier even next to an explicit --transport tcp. With udp, in either order,
  // it is rejected below.
  EXPECT_EQ(parseOk({"--json", "--transport", "tcp"}).carrier, VideoCarrier::json);
}

TEST(SenderOptions, HelpWins) {
  // --help after otherwise valid options still yields HelpRequested rather than options. The short
  // -h is also accepted, while -x is rejected below.
  EXPECT_TRUE(std::holds_alternative<HelpRequested>(parseSenderOptions({"--port", "1", "--help"})));
  EXPECT_TRUE(std::holds_alternative<HelpRequested>(parseSenderOptions({"-h"})));
}

TEST(SenderOptions, HelpNamesEveryOption) {
  const std::string help = senderHelpText();
  for (const char* option : {"--port", "--name", "--hello-version", "--codec", "--input", "--fps", "--size",
                             "--bitrate", "--keyint", "--transport", "--chunk-size", "--json", "--no-cursor",
                             "--cursor-json", "--no-audio", "--duration", "--report", "--frame-log", "--drop-chunks",
                             "--corrupt-every", "--reconnect-every", "--bad-version-every", "--help"}) {
    // Streaming the option name tells which entry is absent from the help text.
    EXPECT_NE(help.find(option), std::string::npos) << option;
  }
}

TEST(SenderOptions, RejectsBadInput) {
  // Every case must yield OptionsError. They cover out-of-range numbers (port 0 and 65536, chunk
  // size 70000) and refused sizes (641x360, 640, 8x8, 9000x9000). They also cover non-integer or
  // non-numeric values, a missing value, a value attached to a flag, an unknown option, two hosts
  // and conflicting pairs.
  const std::vector<std::vector<std::string>> cases = {
      {"--port", "0"},           {"--port", "65536"},        {"--port"},
      {"--transport", "sctp"},   {"--codec", "vp9"},         {"--fps", "0"},
      {"--fps", "30.5"},         {"--size", "641x360"},      {"--size", "640"},
      {"--size", "9000x9000"},   {"--size", "8x8"},          {"--bitrate", "-1"},
      {"--bitrate", "fast"},     {"--keyint", "0"},          {"--chunk-size", "0"},
      {"--chunk-size", "70000"}, {"--duration", "-1"},       {"--duration", "nan"},
      {"--drop-chunks", "1.5"},  {"--corrupt-every", "0"},   {"--bad-version-every", "x"},
      {"--reconnect-every", "0"}, {"--json", "--transport", "udp"}, {"--transport", "udp", "--json"},
      {"--no-audio=yes"},        {"--frobnicate"},           {"host1", "host2"},
      {"--cursor-json", "--no-cursor"}, {"-x"},
  };
  for (const auto& arguments : cases) {
    std::string joined;
    // The space-joined arguments go with a failure, so the output names the case that parsed.
    for (const auto& argument : arguments) joined += argument + " ";
    EXPECT_TRUE(std::holds_alternative<OptionsError>(parseSenderOptions(arguments))) << joined;
  }
}

}  // namespace
}  // namespace halvane::sender
