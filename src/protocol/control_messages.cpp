/*
 * Maps each control record to and from JSON through the json_codec helpers, and provides the typed
 * encodeJson and decodeJson entry points and the envelope check. Each readValue chains FieldReader
 * calls and reports ok(), which fails when a required key is missing, null or of the wrong type.
 * Each writeValue chains ObjectWriter puts and copies the object out only when every value was
 * written. Nested records, display metrics and cursor appearance, go through their own overloads
 * at the one level of nesting the parser keeps. acceptEnvelope decodes only the outer envelope and
 * its version, leaving the payload as undecoded bytes.
 */
#include "protocol/control_messages.h"

#include "protocol/json_codec.h"

namespace halvane {
namespace json_codec {

// The type is read as a wide unsigned number, so out-of-range values are refused rather than
// truncated. For example, 256 fails the 0xFF test, and a number within range must still be known
// to NetworkProtocol::messageType. In the JSON the payload is a Base64 string, which is decoded to
// the bytes of the inner record's JSON text.
bool readValue(const Json& json, NetworkEnvelope& out) {
  std::uint64_t type = 0;
  FieldReader reader(json);
  reader.required("version", out.version)
      .required("type", type)
      .required("sequenceNumber", out.sequenceNumber)
      .required("payload", out.payload);
  if (!reader.ok() || type > 0xFF) return false;
  const auto messageType = NetworkProtocol::messageType(static_cast<std::uint8_t>(type));
  if (!messageType) return false;
  out.type = *messageType;
  return true;
}

// The type goes out as its number, the form readValue reads back, and the payload as Base64 text.
bool writeValue(const NetworkEnvelope& value, Json& out) {
  auto object = ObjectWriter()
                    .put("version", value.version)
                    .put("type", static_cast<std::uint64_t>(value.type))
                    .put("sequenceNumber", value.sequenceNumber)
                    .put("payload", value.payload)
                    .object();
  if (!object) return false;
  out = std::move(*object);
  return true;
}

// requestedProtocolVersion must fit 16 bits, so 70000 fails. An unknown transport name fails the
// whole record.
bool readValue(const Json& json, HelloPayload& out) {
  return FieldReader(json)
      .required("senderName", out.senderName)
      .required("requestedProtocolVersion", out.requestedProtocolVersion)
      .optional("preferredVideoTransport", out.preferredVideoTransport)
      .required("targetWidth", out.targetWidth)
      .required("targetHeight", out.targetHeight)
      .ok();
}

// Keys written here must be spelt as readValue reads them and listed among the parser's known
// keys, or decoding drops them as unknown.
bool writeValue(const HelloPayload& value, Json& out) {
  auto object = ObjectWriter()
                    .put("senderName", value.senderName)
                    .put("requestedProtocolVersion", value.requestedProtocolVersion)
                    .putOptional("preferredVideoTransport", value.preferredVideoTransport)
                    .put("targetWidth", value.targetWidth)
                    .put("targetHeight", value.targetHeight)
                    .object();
  if (!object) return false;
  out = std::move(*object);
  return true;
}

// Integer fields reject fractions such as 1.5, while backingScaleFactor and refreshRateHz accept
// any JSON number, integers included.
bool readValue(const Json& json, ReceiverDisplayMetrics& out) {
  return FieldReader(json)
      .required("logicalWidth", out.logicalWidth)
      .required("logicalHeight", out.logicalHeight)
      .required("pixelWidth", out.pixelWidth)
      .required("pixelHeight", out.pixelHeight)
      .required("backingScaleFactor", out.backingScaleFactor)
      .optional("refreshRateHz", out.refreshRateHz)
      .ok();
}

// A scale factor or refresh rate that is not finite makes this write return false.
bool writeValue(const ReceiverDisplayMetrics& value, Json& out) {
  auto object = ObjectWriter()
                    .put("logicalWidth", value.logicalWidth)
                    .put("logicalHeight", value.logicalHeight)
                    .put("pixelWidth", value.pixelWidth)
                    .put("pixelHeight", value.pixelHeight)
                    .put("backingScaleFactor", value.backingScaleFactor)
                    .putOptional("refreshRateHz", value.refreshRateHz)
                    .object();
  if (!object) return false;
  out = std::move(*object);
  return true;
}

// displayMetrics is the only nested object here. The parser keeps it because it sits one level
// below the root, and the ReceiverDisplayMetrics overload above decodes it.
bool readValue(const Json& json, HelloAckPayload& out) {
  return FieldReader(json)
      .required("accepted", out.accepted)
      .required("acceptedProtocolVersion", out.acceptedProtocolVersion)
      .required("receiverName", out.receiverName)
      .optional("reason", out.reason)
      .optional("displayMetrics", out.displayMetrics)
      .optional("negotiatedVideoTransport", out.negotiatedVideoTransport)
      .ok();
}

bool writeValue(const HelloAckPayload& value, Json& out) {
  auto object = ObjectWriter()
                    .put("accepted", value.accepted)
                    .put("acceptedProtocolVersion", value.acceptedProtocolVersion)
                    .put("receiverName", value.receiverName)
                    .putOptional("reason", value.reason)
                    .putOptional("displayMetrics", value.displayMetrics)
                    .putOptional("negotiatedVideoTransport", value.negotiatedVideoTransport)
                    .object();
  if (!object) return false;
  out = std::move(*object);
  return true;
}

// Only the transmit time is required. Each timestamp and rendered-frame field that is present must
// be a non-negative integer, since all are read as unsigned 64-bit.
bool readValue(const Json& json, HeartbeatPayload& out) {
  return FieldReader(json)
      .required("transmitTimestampNanoseconds", out.transmitTimestampNanoseconds)
      .optional("originTimestampNanoseconds", out.originTimestampNanoseconds)
      .optional("receiveTimestampNanoseconds", out.receiveTimestampNanoseconds)
      .optional("renderedFrameIndex", out.renderedFrameIndex)
      .optional("renderedFrameSenderTimestampNanoseconds", out.renderedFrameSenderTimestampNanoseconds)
      .optional("renderedFrameSenderEncodeTimestampNanoseconds", out.renderedFrameSenderEncodeTimestampNanoseconds)
      .optional("renderedFrameReceiverArrivalTimestampNanoseconds",
                out.renderedFrameReceiverArrivalTimestampNanoseconds)
      .optional("renderedFrameReceiverTimestampNanoseconds", out.renderedFrameReceiverTimestampNanoseconds)
      .ok();
}

// None of these fields is a double, the only kind of value whose shown write can return false.
bool writeValue(const HeartbeatPayload& value, Json& out) {
  auto object =
      ObjectWriter()
          .put("transmitTimestampNanoseconds", value.transmitTimestampNanoseconds)
          .putOptional("originTimestampNanoseconds", value.originTimestampNanoseconds)
          .putOptional("receiveTimestampNanoseconds", value.receiveTimestampNanoseconds)
          .putOptional("renderedFrameIndex", value.renderedFrameIndex)
          .putOptional("renderedFrameSenderTimestampNanoseconds", value.renderedFrameSenderTimestampNanoseconds)
          .putOptional("renderedFrameSenderEncodeTimestampNanoseconds",
                       value.renderedFrameSenderEncodeTimestampNanoseconds)
          .putOptional("renderedFrameReceiverArrivalTimestampNanoseconds",
                       value.renderedFrameReceiverArrivalTimestampNanoseconds)
          .putOptional("renderedFrameReceiverTimestampNanoseconds", value.renderedFrameReceiverTimestampNanoseconds)
          .object();
  if (!object) return false;
  out = std::move(*object);
  return true;
}

// requestedAtNanoseconds is the only required key, so an object holding just that key is a valid
// request.
bool readValue(const Json& json, KeyFrameRequestPayload& out) {
  return FieldReader(json)
      .optional("failedFrameIndex", out.failedFrameIndex)
      .optional("reason", out.reason)
      .required("requestedAtNanoseconds", out.requestedAtNanoseconds)
      .ok();
}

bool writeValue(const KeyFrameRequestPayload& value, Json& out) {
  auto object = ObjectWriter()
                    .putOptional("failedFrameIndex", value.failedFrameIndex)
                    .putOptional("reason", value.reason)
                    .put("requestedAtNanoseconds", value.requestedAtNanoseconds)
                    .object();
  if (!object) return false;
  out = std::move(*object);
  return true;
}

// pngData is Base64 in the JSON and must decode strictly, so a stray character or misplaced
// padding fails the appearance.
bool readValue(const Json& json, CursorAppearancePayload& out) {
  return FieldReader(json)
      .required("signature", out.signature)
      .required("pngData", out.pngData)
      .required("widthPoints", out.widthPoints)
      .required("heightPoints", out.heightPoints)
      .required("hotSpotX", out.hotSpotX)
      .required("hotSpotY", out.hotSpotY)
      .ok();
}

// The PNG bytes are written as Base64, and the four sizes are doubles that must be finite.
bool writeValue(const CursorAppearancePayload& value, Json& out) {
  auto object = ObjectWriter()
                    .put("signature", value.signature)
                    .put("pngData", value.pngData)
                    .put("widthPoints", value.widthPoints)
                    .put("heightPoints", value.heightPoints)
                    .put("hotSpotX", value.hotSpotX)
                    .put("hotSpotY", value.hotSpotY)
                    .object();
  if (!object) return false;
  out = std::move(*object);
  return true;
}

// ownershipIntent is a name read through cursorOwnershipIntentFromString, and an unknown name
// fails. appearance is the nested object, kept by the parser as the one allowed level.
bool readValue(const Json& json, CursorStatePayload& out) {
  return FieldReader(json)
      .required("timestampNanoseconds", out.timestampNanoseconds)
      .required("normalizedX", out.normalizedX)
      .required("normalizedY", out.normalizedY)
      .required("isVisible", out.isVisible)
      .required("ownershipIntent", out.ownershipIntent)
      .optional("appearance", out.appearance)
      .ok();
}

// This JSON form can carry the appearance, which the 21-byte binary cursor message does not.
bool writeValue(const CursorStatePayload& value, Json& out) {
  auto object = ObjectWriter()
                    .put("timestampNanoseconds", value.timestampNanoseconds)
                    .put("normalizedX", value.normalizedX)
                    .put("normalizedY", value.normalizedY)
                    .put("isVisible", value.isVisible)
                    .put("ownershipIntent", value.ownershipIntent)
                    .putOptional("appearance", value.appearance)
                    .object();
  if (!object) return false;
  out = std::move(*object);
  return true;
}

}  // namespace json_codec

namespace NetworkProtocol {

// There are three outcomes. JSON that does not decode gives EnvelopeDecodeError with a fixed
// description. A decoded envelope whose version differs from kProtocolVersion gives ProtocolError
// holding both versions, and only a version-2 envelope is returned. The payload bytes are not
// decoded as a record here.
AcceptedEnvelope acceptEnvelope(std::string_view json) {
  auto envelope = json_codec::decodeText<NetworkEnvelope>(json);
  if (!envelope) return EnvelopeDecodeError{"message is not a valid protocol envelope"};
  if (envelope->version != kProtocolVersion) return ProtocolError{envelope->version, kProtocolVersion};
  return std::move(*envelope);
}

// The payload text is copied into the envelope, which encodeText writes as Base64 in the payload
// field. No envelope field is a double, the only kind of value whose shown write can fail.
std::string makeEnvelope(MessageType type, std::string_view payloadJson) {
  const NetworkEnvelope envelope{kProtocolVersion, type, 0, Bytes::copyOf(payloadJson)};
  return *json_codec::encodeText(envelope);
}

}  // namespace NetworkProtocol

// Each forwards to encodeText through the record's writeValue. ReceiverDisplayMetrics and
// CursorAppearancePayload have no encoder of their own here.
std::optional<std::string> encodeJson(const NetworkEnvelope& value) { return json_codec::encodeText(value); }
std::optional<std::string> encodeJson(const HelloPayload& value) { return json_codec::encodeText(value); }
std::optional<std::string> encodeJson(const HelloAckPayload& value) { return json_codec::encodeText(value); }
std::optional<std::string> encodeJson(const HeartbeatPayload& value) { return json_codec::encodeText(value); }
std::optional<std::string> encodeJson(const KeyFrameRequestPayload& value) { return json_codec::encodeText(value); }
std::optional<std::string> encodeJson(const CursorStatePayload& value) { return json_codec::encodeText(value); }

// Specializations of the template declared in the header; a record without one has no definition
// to link against.
template <>
std::optional<NetworkEnvelope> decodeJson(std::string_view json) {
  return json_codec::decodeText<NetworkEnvelope>(json);
}
template <>
std::optional<HelloPayload> decodeJson(std::string_view json) {
  return json_codec::decodeText<HelloPayload>(json);
}
template <>
std::optional<HelloAckPayload> decodeJson(std::string_view json) {
  return json_codec::decodeText<HelloAckPayload>(json);
}
template <>
std::optional<HeartbeatPayload> decodeJson(std::string_view json) {
  return json_codec::decodeText<HeartbeatPayload>(json);
}
template <>
std::optional<KeyFrameRequestPayload> decodeJson(std::string_view json) {
  return json_codec::decodeText<KeyFrameRequestPayload>(json);
}
template <>
std::optional<CursorStatePayload> decodeJson(std::string_view json) {
  return json_codec::decodeText<CursorStatePayload>(json);
}

}  // namespace halvane
