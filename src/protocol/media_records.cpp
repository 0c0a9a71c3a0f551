/*
 * Converts the media records to and from JSON objects and text. Each readValue runs a chain of
 * FieldReader calls ending in one ok() check, so any missing or ill-typed required field, or a
 * present but ill-typed optional one, fails the whole record. Each writeValue runs a chain of
 * ObjectWriter puts, leaves unset optionals out, and assigns to out only once the whole object has
 * been built. The encodeJson and decodeJson overloads at the end just route each record type
 * through encodeText and decodeText.
 */
#include "protocol/media_records.h"

#include "protocol/json_codec.h"

namespace halvane {
namespace json_codec {

// Fields are written straight into out as they decode, so after a false return out may hold a mix
// of new and old values and should be thrown away. FieldReader::optional resets its target even
// after an earlier failure, so encodeCompleteTimestampNanoseconds is always cleared when it is
// missing, null or skipped.
bool readValue(const Json& json, FrameMetadata& out) {
  return FieldReader(json)
      .required("frameIndex", out.frameIndex)
      .required("timestampNanoseconds", out.timestampNanoseconds)
      .optional("encodeCompleteTimestampNanoseconds", out.encodeCompleteTimestampNanoseconds)
      .required("width", out.width)
      .required("height", out.height)
      .required("isKeyFrame", out.isKeyFrame)
      .ok();
}

// Json here is nlohmann::json, whose objects keep keys sorted, so the dumped text lists keys
// alphabetically (frameIndex, height, isKeyFrame, ...) whatever order the puts run in.
bool writeValue(const FrameMetadata& value, Json& out) {
  auto object = ObjectWriter()
                    .put("frameIndex", value.frameIndex)
                    .put("timestampNanoseconds", value.timestampNanoseconds)
                    .putOptional("encodeCompleteTimestampNanoseconds", value.encodeCompleteTimestampNanoseconds)
                    .put("width", value.width)
                    .put("height", value.height)
                    .put("isKeyFrame", value.isKeyFrame)
                    .object();
  // On failure out is left exactly as the caller passed it.
  if (!object) return false;
  out = std::move(*object);
  return true;
}

// metadata is decoded as a nested object through the FrameMetadata overload. isKeyFrame appears
// both there and at the top level; the two are read independently and never compared.
bool readValue(const Json& json, EncodedFrame& out) {
  return FieldReader(json)
      .required("metadata", out.metadata)
      .required("codec", out.codec)
      .required("payload", out.payload)
      .required("isKeyFrame", out.isKeyFrame)
      .required("sourceBytesPerRow", out.sourceBytesPerRow)
      .required("sourcePixelFormat", out.sourcePixelFormat)
      .required("targetBitrateKbps", out.targetBitrateKbps)
      .required("targetFramesPerSecond", out.targetFramesPerSecond)
      .optional("h264SPS", out.h264SPS)
      .optional("h264PPS", out.h264PPS)
      .optional("hevcVPS", out.hevcVPS)
      .ok();
}

// The three parameter-set keys appear in the text only when their optionals hold a value, even an
// empty one; an unset optional omits the key.
bool writeValue(const EncodedFrame& value, Json& out) {
  auto object = ObjectWriter()
                    .put("metadata", value.metadata)
                    .put("codec", value.codec)
                    .put("payload", value.payload)
                    .put("isKeyFrame", value.isKeyFrame)
                    .put("sourceBytesPerRow", value.sourceBytesPerRow)
                    .put("sourcePixelFormat", value.sourcePixelFormat)
                    .put("targetBitrateKbps", value.targetBitrateKbps)
                    .put("targetFramesPerSecond", value.targetFramesPerSecond)
                    .putOptional("h264SPS", value.h264SPS)
                    .putOptional("h264PPS", value.h264PPS)
                    .putOptional("hevcVPS", value.hevcVPS)
                    .object();
  if (!object) return false;
  out = std::move(*object);
  return true;
}

// The payload is taken as opaque bytes; nothing here looks inside it, whether it holds an
// EncodedFrame's text or raw pixels.
bool readValue(const Json& json, VideoPacket& out) {
  return FieldReader(json).required("metadata", out.metadata).required("payload", out.payload).ok();
}

bool writeValue(const VideoPacket& value, Json& out) {
  auto object = ObjectWriter().put("metadata", value.metadata).put("payload", value.payload).object();
  if (!object) return false;
  out = std::move(*object);
  return true;
}

// The FrameMetadata fields are flattened into this header rather than nested under "metadata", so
// the same keys sit at the top level. spsLength and ppsLength are required but vpsLength is
// optional, so a header without vpsLength still decodes.
bool readValue(const Json& json, BinaryFrameHeader& out) {
  return FieldReader(json)
      .required("frameIndex", out.frameIndex)
      .required("timestampNanoseconds", out.timestampNanoseconds)
      .optional("encodeCompleteTimestampNanoseconds", out.encodeCompleteTimestampNanoseconds)
      .required("width", out.width)
      .required("height", out.height)
      .required("isKeyFrame", out.isKeyFrame)
      .required("codec", out.codec)
      .required("bytesPerRow", out.bytesPerRow)
      .required("pixelFormat", out.pixelFormat)
      .required("payloadLength", out.payloadLength)
      .required("spsLength", out.spsLength)
      .required("ppsLength", out.ppsLength)
      .optional("vpsLength", out.vpsLength)
      .ok();
}

bool writeValue(const BinaryFrameHeader& value, Json& out) {
  auto object = ObjectWriter()
                    .put("frameIndex", value.frameIndex)
                    .put("timestampNanoseconds", value.timestampNanoseconds)
                    .putOptional("encodeCompleteTimestampNanoseconds", value.encodeCompleteTimestampNanoseconds)
                    .put("width", value.width)
                    .put("height", value.height)
                    .put("isKeyFrame", value.isKeyFrame)
                    .put("codec", value.codec)
                    .put("bytesPerRow", value.bytesPerRow)
                    .put("pixelFormat", value.pixelFormat)
                    .put("payloadLength", value.payloadLength)
                    .put("spsLength", value.spsLength)
                    .put("ppsLength", value.ppsLength)
                    .putOptional("vpsLength", value.vpsLength)
                    .object();
  if (!object) return false;
  out = std::move(*object);
  return true;
}

// Every field is required, so the struct's defaults (48000 Hz, 2 channels) never fill in for a
// missing key; a header lacking sampleRateHz fails to decode.
bool readValue(const Json& json, BinaryAudioHeader& out) {
  return FieldReader(json)
      .required("packetIndex", out.packetIndex)
      .required("timestampNanoseconds", out.timestampNanoseconds)
      .required("codec", out.codec)
      .required("sampleRateHz", out.sampleRateHz)
      .required("channelCount", out.channelCount)
      .required("frameCount", out.frameCount)
      .required("payloadLength", out.payloadLength)
      .ok();
}

// sampleRateHz is the only double in this record, so it is the field whose write can fail; if it
// does, the whole header fails and out is untouched.
bool writeValue(const BinaryAudioHeader& value, Json& out) {
  auto object = ObjectWriter()
                    .put("packetIndex", value.packetIndex)
                    .put("timestampNanoseconds", value.timestampNanoseconds)
                    .put("codec", value.codec)
                    .put("sampleRateHz", value.sampleRateHz)
                    .put("channelCount", value.channelCount)
                    .put("frameCount", value.frameCount)
                    .put("payloadLength", value.payloadLength)
                    .object();
  if (!object) return false;
  out = std::move(*object);
  return true;
}

}  // namespace json_codec

// Each returns nullopt when the record's writeValue fails, otherwise the compact text produced by
// dump.
std::optional<std::string> encodeJson(const FrameMetadata& value) { return json_codec::encodeText(value); }
std::optional<std::string> encodeJson(const EncodedFrame& value) { return json_codec::encodeText(value); }
std::optional<std::string> encodeJson(const VideoPacket& value) { return json_codec::encodeText(value); }
std::optional<std::string> encodeJson(const BinaryFrameHeader& value) { return json_codec::encodeText(value); }
std::optional<std::string> encodeJson(const BinaryAudioHeader& value) { return json_codec::encodeText(value); }

// Each returns nullopt if the text does not parse as an object or any field fails; the record
// starts default-constructed, so optionals absent from the text stay empty.
template <>
std::optional<FrameMetadata> decodeJson(std::string_view json) {
  return json_codec::decodeText<FrameMetadata>(json);
}
template <>
std::optional<EncodedFrame> decodeJson(std::string_view json) {
  return json_codec::decodeText<EncodedFrame>(json);
}
template <>
std::optional<VideoPacket> decodeJson(std::string_view json) {
  return json_codec::decodeText<VideoPacket>(json);
}
template <>
std::optional<BinaryFrameHeader> decodeJson(std::string_view json) {
  return json_codec::decodeText<BinaryFrameHeader>(json);
}
template <>
std::optional<BinaryAudioHeader> decodeJson(std::string_view json) {
  return json_codec::decodeText<BinaryAudioHeader>(json);
}

}  // namespace halvane
