#pragma once

// Shared by the record codecs of this folder only: a bounded JSON reader and the field-level
// conversions that carry the wire's encoding rules.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "protocol/control_messages.h"
#include "protocol/media_records.h"
#include "support/bytes.h"

namespace halvane::json_codec {

using Json = nlohmann::json;

// One JSON object read without letting the sender choose how much memory it takes: only keys that
// some wire record defines are kept, and arrays or objects nested deeper than any record goes are
// replaced by an empty array, so they still count as a value of the wrong type.
std::optional<Json> parseObject(std::string_view text);

// Compact text. Invalid UTF-8 in a string is written as U+FFFD rather than failing the message.
std::string dump(const Json& value);

bool readValue(const Json& json, std::uint64_t& out);
bool readValue(const Json& json, std::int64_t& out);
bool readValue(const Json& json, std::uint16_t& out);
bool readValue(const Json& json, double& out);
bool readValue(const Json& json, bool& out);
bool readValue(const Json& json, std::string& out);
bool readValue(const Json& json, Bytes& out);
bool readValue(const Json& json, VideoTransportMode& out);
bool readValue(const Json& json, CursorOwnershipIntent& out);
bool readValue(const Json& json, VideoCodec& out);
bool readValue(const Json& json, PixelFormat& out);
bool readValue(const Json& json, AudioCodec& out);
bool readValue(const Json& json, ReceiverDisplayMetrics& out);
bool readValue(const Json& json, CursorAppearancePayload& out);
bool readValue(const Json& json, FrameMetadata& out);
bool readValue(const Json& json, NetworkEnvelope& out);
bool readValue(const Json& json, HelloPayload& out);
bool readValue(const Json& json, HelloAckPayload& out);
bool readValue(const Json& json, HeartbeatPayload& out);
bool readValue(const Json& json, KeyFrameRequestPayload& out);
bool readValue(const Json& json, CursorStatePayload& out);
bool readValue(const Json& json, EncodedFrame& out);
bool readValue(const Json& json, VideoPacket& out);
bool readValue(const Json& json, BinaryFrameHeader& out);
bool readValue(const Json& json, BinaryAudioHeader& out);

bool writeValue(std::uint64_t value, Json& out);
bool writeValue(std::int64_t value, Json& out);
bool writeValue(std::uint16_t value, Json& out);
bool writeValue(double value, Json& out);
bool writeValue(bool value, Json& out);
bool writeValue(const std::string& value, Json& out);
bool writeValue(const Bytes& value, Json& out);
bool writeValue(VideoTransportMode value, Json& out);
bool writeValue(CursorOwnershipIntent value, Json& out);
bool writeValue(VideoCodec value, Json& out);
bool writeValue(PixelFormat value, Json& out);
bool writeValue(AudioCodec value, Json& out);
bool writeValue(const ReceiverDisplayMetrics& value, Json& out);
bool writeValue(const CursorAppearancePayload& value, Json& out);
bool writeValue(const FrameMetadata& value, Json& out);
bool writeValue(const NetworkEnvelope& value, Json& out);
bool writeValue(const HelloPayload& value, Json& out);
bool writeValue(const HelloAckPayload& value, Json& out);
bool writeValue(const HeartbeatPayload& value, Json& out);
bool writeValue(const KeyFrameRequestPayload& value, Json& out);
bool writeValue(const CursorStatePayload& value, Json& out);
bool writeValue(const EncodedFrame& value, Json& out);
bool writeValue(const VideoPacket& value, Json& out);
bool writeValue(const BinaryFrameHeader& value, Json& out);
bool writeValue(const BinaryAudioHeader& value, Json& out);

// Reads the fields of one object; the first failure sticks, so a record is decoded by a run of
// calls followed by one look at ok().
class FieldReader {
 public:
  explicit FieldReader(const Json& object) : object_(object) {}

  template <typename T>
  FieldReader& required(std::string_view key, T& out) {
    if (!ok_) return *this;
    const Json* value = find(key);
    if (value == nullptr || !readValue(*value, out)) ok_ = false;
    return *this;
  }

  template <typename T>
  FieldReader& optional(std::string_view key, std::optional<T>& out) {
    out.reset();
    if (!ok_) return *this;
    const Json* value = find(key);
    if (value == nullptr) return *this;
    T decoded{};
    if (!readValue(*value, decoded)) {
      ok_ = false;
      return *this;
    }
    out = std::move(decoded);
    return *this;
  }

  bool ok() const { return ok_; }

 private:
  // Missing and null both mean absent.
  const Json* find(std::string_view key) const;

  const Json& object_;
  bool ok_ = true;
};

// Builds one object; absent optionals are left out, and a value that cannot be written (a double
// that is not finite) makes the whole object fail.
class ObjectWriter {
 public:
  template <typename T>
  ObjectWriter& put(std::string_view key, const T& value) {
    if (!ok_) return *this;
    Json encoded;
    if (!writeValue(value, encoded)) {
      ok_ = false;
      return *this;
    }
    object_[std::string(key)] = std::move(encoded);
    return *this;
  }

  template <typename T>
  ObjectWriter& putOptional(std::string_view key, const std::optional<T>& value) {
    if (value) put(key, *value);
    return *this;
  }

  // Hands the built object over; the writer is spent afterwards.
  std::optional<Json> object();
  std::optional<std::string> text() const;

 private:
  Json object_ = Json::object();
  bool ok_ = true;
};

template <typename Record>
std::optional<std::string> encodeText(const Record& record) {
  Json json;
  if (!writeValue(record, json)) return std::nullopt;
  return dump(json);
}

template <typename Record>
std::optional<Record> decodeText(std::string_view text) {
  const auto object = parseObject(text);
  if (!object) return std::nullopt;
  Record record;
  if (!readValue(*object, record)) return std::nullopt;
  return record;
}

}  // namespace halvane::json_codec
