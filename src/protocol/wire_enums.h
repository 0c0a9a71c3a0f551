#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace halvane {

enum class MessageType : std::uint8_t {
  hello = 1,
  helloAck = 2,
  heartbeat = 3,
  videoFrame = 4,
  requestKeyFrame = 5,
  cursorState = 6,
};

enum class VideoTransportMode { tcp, udp };
enum class CursorOwnershipIntent { remote, localHandoff, hidden };
enum class VideoCodec { h264AVCC, hevcAVCC, rawBGRA };
enum class PixelFormat { bgra8, yuv420, yuv422UYVY, yuv422YUYV };
enum class AudioCodec { pcmInt16Interleaved };

namespace NetworkProtocol {

// MessageType(rawValue:): nothing for 0 and for values above 6.
std::optional<MessageType> messageType(std::uint8_t rawValue);

}  // namespace NetworkProtocol

// The wire's string values, and their inverses (nothing for a string that is not listed).
std::string_view toString(VideoTransportMode value);
std::string_view toString(CursorOwnershipIntent value);
std::string_view toString(VideoCodec value);
std::string_view toString(PixelFormat value);
std::string_view toString(AudioCodec value);

std::optional<VideoTransportMode> videoTransportModeFromString(std::string_view text);
std::optional<CursorOwnershipIntent> cursorOwnershipIntentFromString(std::string_view text);
std::optional<VideoCodec> videoCodecFromString(std::string_view text);
std::optional<PixelFormat> pixelFormatFromString(std::string_view text);
std::optional<AudioCodec> audioCodecFromString(std::string_view text);

}  // namespace halvane
