/*
 * Maps the wire enums to the exact strings used in JSON and back, using one constant table per
 * enum. Both directions scan the same table, so adding an enumerator needs only a new table entry
 * and a larger size, and toString and the FromString functions stay inverses. Also range-checks
 * raw message type bytes.
 */
#include "protocol/wire_enums.h"

#include <array>
#include <utility>

namespace halvane {
namespace {

// Exact, case-sensitive comparison with the first matching entry winning: "tcp" gives tcp, while
// "TCP" gives nullopt.
template <typename Enum, std::size_t N>
std::optional<Enum> lookup(const std::array<std::pair<Enum, std::string_view>, N>& table, std::string_view text) {
  for (const auto& [value, name] : table) {
    if (name == text) return value;
  }
  return std::nullopt;
}

// Returns an empty view for a value that has no table entry, such as an integer cast to the enum.
template <typename Enum, std::size_t N>
std::string_view nameOf(const std::array<std::pair<Enum, std::string_view>, N>& table, Enum value) {
  for (const auto& [candidate, name] : table) {
    if (candidate == value) return name;
  }
  return {};
}

// N must equal the number of entries; listing more than N does not compile.
constexpr std::array<std::pair<VideoTransportMode, std::string_view>, 2> kTransportNames{{
    {VideoTransportMode::tcp, "tcp"},
    {VideoTransportMode::udp, "udp"},
}};

constexpr std::array<std::pair<CursorOwnershipIntent, std::string_view>, 3> kIntentNames{{
    {CursorOwnershipIntent::remote, "remote"},
    {CursorOwnershipIntent::localHandoff, "localHandoff"},
    {CursorOwnershipIntent::hidden, "hidden"},
}};

constexpr std::array<std::pair<VideoCodec, std::string_view>, 3> kVideoCodecNames{{
    {VideoCodec::h264AVCC, "h264AVCC"},
    {VideoCodec::hevcAVCC, "hevcAVCC"},
    {VideoCodec::rawBGRA, "rawBGRA"},
}};

constexpr std::array<std::pair<PixelFormat, std::string_view>, 4> kPixelFormatNames{{
    {PixelFormat::bgra8, "bgra8"},
    {PixelFormat::yuv420, "yuv420"},
    {PixelFormat::yuv422UYVY, "yuv422UYVY"},
    {PixelFormat::yuv422YUYV, "yuv422YUYV"},
}};

constexpr std::array<std::pair<AudioCodec, std::string_view>, 1> kAudioCodecNames{{
    {AudioCodec::pcmInt16Interleaved, "pcmInt16Interleaved"},
}};

}  // namespace

namespace NetworkProtocol {

// Works only because hello through cursorState are contiguous (1 to 6): 0 and 7 give nullopt, and
// 4 gives videoFrame. A new type added after cursorState needs this upper bound moved.
std::optional<MessageType> messageType(std::uint8_t rawValue) {
  if (rawValue < static_cast<std::uint8_t>(MessageType::hello) ||
      rawValue > static_cast<std::uint8_t>(MessageType::cursorState)) {
    return std::nullopt;
  }
  return static_cast<MessageType>(rawValue);
}

}  // namespace NetworkProtocol

std::string_view toString(VideoTransportMode value) { return nameOf(kTransportNames, value); }
std::string_view toString(CursorOwnershipIntent value) { return nameOf(kIntentNames, value); }
std::string_view toString(VideoCodec value) { return nameOf(kVideoCodecNames, value); }
std::string_view toString(PixelFormat value) { return nameOf(kPixelFormatNames, value); }
std::string_view toString(AudioCodec value) { return nameOf(kAudioCodecNames, value); }

std::optional<VideoTransportMode> videoTransportModeFromString(std::string_view text) {
  return lookup(kTransportNames, text);
}
std::optional<CursorOwnershipIntent> cursorOwnershipIntentFromString(std::string_view text) {
  return lookup(kIntentNames, text);
}
std::optional<VideoCodec> videoCodecFromString(std::string_view text) { return lookup(kVideoCodecNames, text); }
std::optional<PixelFormat> pixelFormatFromString(std::string_view text) { return lookup(kPixelFormatNames, text); }
std::optional<AudioCodec> audioCodecFromString(std::string_view text) { return lookup(kAudioCodecNames, text); }

}  // namespace halvane
