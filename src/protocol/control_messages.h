#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "protocol/wire_enums.h"
#include "support/bytes.h"

namespace halvane {

struct HelloPayload {
  std::string senderName;
  std::uint16_t requestedProtocolVersion = 0;
  std::optional<VideoTransportMode> preferredVideoTransport;
  std::int64_t targetWidth = 0;
  std::int64_t targetHeight = 0;
  bool operator==(const HelloPayload&) const = default;
};

struct ReceiverDisplayMetrics {
  std::int64_t logicalWidth = 0;
  std::int64_t logicalHeight = 0;
  std::int64_t pixelWidth = 0;
  std::int64_t pixelHeight = 0;
  double backingScaleFactor = 1;
  std::optional<double> refreshRateHz;
  bool operator==(const ReceiverDisplayMetrics&) const = default;
};

struct HelloAckPayload {
  bool accepted = false;
  std::uint16_t acceptedProtocolVersion = 2;
  std::string receiverName;
  std::optional<std::string> reason;
  std::optional<ReceiverDisplayMetrics> displayMetrics;
  std::optional<VideoTransportMode> negotiatedVideoTransport;
  bool operator==(const HelloAckPayload&) const = default;
};

struct HeartbeatPayload {
  std::uint64_t transmitTimestampNanoseconds = 0;
  std::optional<std::uint64_t> originTimestampNanoseconds;
  std::optional<std::uint64_t> receiveTimestampNanoseconds;
  std::optional<std::uint64_t> renderedFrameIndex;
  std::optional<std::uint64_t> renderedFrameSenderTimestampNanoseconds;
  std::optional<std::uint64_t> renderedFrameSenderEncodeTimestampNanoseconds;
  std::optional<std::uint64_t> renderedFrameReceiverArrivalTimestampNanoseconds;
  std::optional<std::uint64_t> renderedFrameReceiverTimestampNanoseconds;
  bool operator==(const HeartbeatPayload&) const = default;
};

struct KeyFrameRequestPayload {
  std::optional<std::uint64_t> failedFrameIndex;
  std::optional<std::string> reason;
  std::uint64_t requestedAtNanoseconds = 0;
  bool operator==(const KeyFrameRequestPayload&) const = default;
};

struct CursorAppearancePayload {
  std::uint64_t signature = 0;
  Bytes pngData;
  double widthPoints = 0;
  double heightPoints = 0;
  double hotSpotX = 0;
  double hotSpotY = 0;
  bool operator==(const CursorAppearancePayload&) const = default;
};

struct CursorStatePayload {
  std::uint64_t timestampNanoseconds = 0;
  double normalizedX = 0;
  double normalizedY = 0;
  bool isVisible = false;
  CursorOwnershipIntent ownershipIntent = CursorOwnershipIntent::remote;
  std::optional<CursorAppearancePayload> appearance;
  bool operator==(const CursorStatePayload&) const = default;
};

struct NetworkEnvelope {
  std::uint16_t version = 2;
  MessageType type = MessageType::hello;
  std::uint64_t sequenceNumber = 0;
  Bytes payload;  // the payload record's JSON text, still undecoded
  bool operator==(const NetworkEnvelope&) const = default;
};

// NetworkProtocol.ProtocolError: its only case, unsupportedVersion(received:expected:).
struct ProtocolError {
  std::uint16_t received = 0;
  std::uint16_t expected = 2;
  bool operator==(const ProtocolError&) const = default;
};

// An envelope whose JSON does not decode: not JSON, a required key missing or of the wrong type, an
// unknown type number, or bad Base64.
struct EnvelopeDecodeError {
  std::string description;
  bool operator==(const EnvelopeDecodeError&) const = default;
};

namespace NetworkProtocol {

constexpr std::uint16_t kProtocolVersion = 2;

// Decodes an envelope and checks its version before anything looks at the payload.
using AcceptedEnvelope = std::variant<NetworkEnvelope, EnvelopeDecodeError, ProtocolError>;
AcceptedEnvelope acceptEnvelope(std::string_view json);

// The JSON text of an envelope of version 2 and sequence number 0 around the payload's JSON text.
std::string makeEnvelope(MessageType type, std::string_view payloadJson);

}  // namespace NetworkProtocol

// JSON text of each record, compact; nothing when a double is not finite.
std::optional<std::string> encodeJson(const NetworkEnvelope& value);
std::optional<std::string> encodeJson(const HelloPayload& value);
std::optional<std::string> encodeJson(const HelloAckPayload& value);
std::optional<std::string> encodeJson(const HeartbeatPayload& value);
std::optional<std::string> encodeJson(const KeyFrameRequestPayload& value);
std::optional<std::string> encodeJson(const CursorStatePayload& value);

// Strict decoding by the wire's rules: nothing when a required key is missing, null or of the
// wrong type, an enumeration value is unknown, or Base64 is invalid; unknown keys are ignored.
template <typename Record>
std::optional<Record> decodeJson(std::string_view json);

template <> std::optional<NetworkEnvelope> decodeJson(std::string_view json);
template <> std::optional<HelloPayload> decodeJson(std::string_view json);
template <> std::optional<HelloAckPayload> decodeJson(std::string_view json);
template <> std::optional<HeartbeatPayload> decodeJson(std::string_view json);
template <> std::optional<KeyFrameRequestPayload> decodeJson(std::string_view json);
template <> std::optional<CursorStatePayload> decodeJson(std::string_view json);

}  // namespace halvane
