/*
 * Parses JSON text into a bounded nlohmann document and converts values between that document and
 * the wire's C++ types. parseObject drives BoundedBuilder from nlohmann's SAX parser, which keeps
 * only known keys, objects at most one level below the root, and no array contents. The records'
 * readValue overloads therefore see a small document whatever the sender wrote. The scalar
 * readValue overloads check the exact JSON kind before converting, and among the writeValue
 * overloads only the one for double can refuse a value. FieldReader treats a null value as an
 * absent key, and ObjectWriter yields nothing once any write has failed.
 */
#include "protocol/json_codec.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <vector>

#include "protocol/base64.h"

namespace halvane::json_codec {
namespace {

// Every key that a record of the wire defines. A key outside this list is dropped while parsing,
// which is what the rules ask for anyway (unknown keys are ignored).
constexpr auto kKnownKeysUnsorted = std::to_array<std::string_view>({
    "version", "type", "sequenceNumber", "payload",
    "senderName", "requestedProtocolVersion", "preferredVideoTransport", "targetWidth", "targetHeight",
    "accepted", "acceptedProtocolVersion", "receiverName", "reason", "displayMetrics", "negotiatedVideoTransport",
    "logicalWidth", "logicalHeight", "pixelWidth", "pixelHeight", "backingScaleFactor", "refreshRateHz",
    "transmitTimestampNanoseconds", "originTimestampNanoseconds", "receiveTimestampNanoseconds",
    "renderedFrameIndex", "renderedFrameSenderTimestampNanoseconds",
    "renderedFrameSenderEncodeTimestampNanoseconds", "renderedFrameReceiverArrivalTimestampNanoseconds",
    "renderedFrameReceiverTimestampNanoseconds",
    "failedFrameIndex", "requestedAtNanoseconds",
    "timestampNanoseconds", "normalizedX", "normalizedY", "isVisible", "ownershipIntent", "appearance",
    "signature", "pngData", "widthPoints", "heightPoints", "hotSpotX", "hotSpotY",
    "frameIndex", "encodeCompleteTimestampNanoseconds", "width", "height", "isKeyFrame",
    "metadata", "codec", "sourceBytesPerRow", "sourcePixelFormat", "targetBitrateKbps", "targetFramesPerSecond",
    "h264SPS", "h264PPS", "hevcVPS",
    "bytesPerRow", "pixelFormat", "payloadLength", "spsLength", "ppsLength", "vpsLength",
    "packetIndex", "sampleRateHz", "channelCount", "frameCount",
});

// Sorted at compile time so that isKnownKey can binary search; a key added to the list above needs
// no particular place in it.
constexpr auto kKnownKeys = [] {
  auto keys = kKnownKeysUnsorted;
  std::sort(keys.begin(), keys.end());
  return keys;
}();

bool isKnownKey(std::string_view key) { return std::binary_search(kKnownKeys.begin(), kKnownKeys.end(), key); }

// Records nest one object inside another at most.
constexpr std::size_t kMaxObjectDepth = 2;

// Builds the document as nlohmann's SAX parser walks the text. Values it does not keep are
// skipped by counting brackets, so their size and nesting cost nothing.
class BoundedBuilder {
 public:
  // Every scalar event goes through place, which drops it while skipping or when its key is
  // unknown.
  bool null() { return place(Json()); }
  bool boolean(bool value) { return place(Json(value)); }
  bool number_integer(Json::number_integer_t value) { return place(Json(value)); }
  bool number_unsigned(Json::number_unsigned_t value) { return place(Json(value)); }
  bool number_float(Json::number_float_t value, const Json::string_t&) { return place(Json(value)); }
  bool string(Json::string_t& value) { return place(Json(std::move(value))); }
  // Binary values do not occur in JSON text; one is stored as an empty array so that a known key
  // holding it fails to read as any field type.
  bool binary(Json::binary_t&) { return place(Json::array()); }

  // The first object becomes the root. A nested object is built only under a known key while fewer
  // than two objects are open, so the root and one child are kept and a grandchild is skipped with
  // everything inside it. Assigning through operator[] replaces any earlier value of the same key,
  // so among duplicate keys the last one wins.
  bool start_object(std::size_t) {
    if (skipDepth_ > 0) {
      ++skipDepth_;
      return true;
    }
    if (open_.empty() && !started_) {
      started_ = true;
      root_ = Json::object();
      open_.push_back(&root_);
      return true;
    }
    if (!keepValue_ || open_.size() >= kMaxObjectDepth) return startSkipping();
    Json& child = (*open_.back())[key_];
    child = Json::object();
    open_.push_back(&child);
    return true;
  }

  // Pops the object just finished; the root is popped last, leaving open_ empty.
  bool end_object() {
    if (skipDepth_ > 0) {
      --skipDepth_;
      return true;
    }
    open_.pop_back();
    return true;
  }

  // No record field is an array, so every array is skipped from its opening bracket, and inner
  // containers only deepen the count.
  bool start_array(std::size_t) {
    if (skipDepth_ > 0) {
      ++skipDepth_;
      return true;
    }
    return startSkipping();
  }

  // skipDepth_ is at least 1 here, because every array was entered while skipping or through
  // startSkipping.
  bool end_array() {
    --skipDepth_;
    return true;
  }

  // keepValue_ decides what happens to the next value at this level. Keys inside skipped
  // containers are ignored so they cannot change it.
  bool key(Json::string_t& key) {
    if (skipDepth_ > 0) return true;
    keepValue_ = isKnownKey(key);
    if (keepValue_) key_ = std::move(key);
    return true;
  }

  // Returning false stops the parse, and sax_parse then reports failure.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

  Json take() { return std::move(root_); }

 private:
  // A scalar before any container becomes the root, which parseObject then rejects as not an
  // object.
  bool place(Json value) {
    if (skipDepth_ > 0) return true;
    if (!started_) {
      started_ = true;
      root_ = std::move(value);
      return true;
    }
    if (keepValue_) (*open_.back())[key_] = std::move(value);
    return true;
  }

  // A container that no record has there: kept as an empty array when its key matters, so that
  // reading it still fails as a wrong type.
  bool startSkipping() {
    // A root array is recorded so that parseObject sees a non-object and fails.
    if (!started_) {
      started_ = true;
      root_ = Json::array();
    } else if (keepValue_) {
      (*open_.back())[key_] = Json::array();
    }
    skipDepth_ = 1;
    return true;
  }

  Json root_;
  // The objects being filled, outermost first; keys go only into the last one.
  std::vector<Json*> open_;
  std::string key_;
  bool keepValue_ = false;
  bool started_ = false;
  // The depth of nested containers being skipped; zero means events are being kept.
  std::size_t skipDepth_ = 0;
};

bool writeString(std::string_view value, Json& out) {
  out = std::string(value);
  return true;
}

}  // namespace

// Strict parsing makes any text after the value an error. A library exception also yields no
// result, as does a document whose root is not an object, such as a bare number or an array.
std::optional<Json> parseObject(std::string_view text) {
  BoundedBuilder builder;
  bool parsed = false;
  try {
    parsed = Json::sax_parse(text.begin(), text.end(), &builder, nlohmann::detail::input_format_t::json, true);
  } catch (const Json::exception&) {
    return std::nullopt;
  }
  if (!parsed) return std::nullopt;
  Json root = builder.take();
  if (!root.is_object()) return std::nullopt;
  return root;
}

// Compact output; invalid UTF-8 in a string is replaced rather than thrown on, and non-ASCII
// characters are written as they are.
std::string dump(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

// nlohmann stores non-negative integer literals as unsigned, so 5 passes while -5, 5.0 and "5"
// fail.
bool readValue(const Json& json, std::uint64_t& out) {
  if (!json.is_number_unsigned()) return false;
  out = json.get<std::uint64_t>();
  return true;
}

// Accepts any negative integer, and an unsigned value up to the int64 maximum; 9223372036854775808
// is refused rather than wrapped.
bool readValue(const Json& json, std::int64_t& out) {
  if (json.is_number_unsigned()) {
    const auto value = json.get<std::uint64_t>();
    if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return false;
    out = static_cast<std::int64_t>(value);
    return true;
  }
  if (!json.is_number_integer()) return false;
  out = json.get<std::int64_t>();
  return true;
}

// Read wide, then range checked: 65535 passes and 65536 fails.
bool readValue(const Json& json, std::uint16_t& out) {
  std::uint64_t value = 0;
  if (!readValue(json, value) || value > std::numeric_limits<std::uint16_t>::max()) return false;
  out = static_cast<std::uint16_t>(value);
  return true;
}

// Any number converts, integers included; integers beyond 2^53 may lose precision.
bool readValue(const Json& json, double& out) {
  if (!json.is_number()) return false;
  out = json.get<double>();
  return true;
}

bool readValue(const Json& json, bool& out) {
  if (!json.is_boolean()) return false;
  out = json.get<bool>();
  return true;
}

bool readValue(const Json& json, std::string& out) {
  if (!json.is_string()) return false;
  out = json.get_ref<const std::string&>();
  return true;
}

// The string must be strict Base64, and out is left untouched on failure.
bool readValue(const Json& json, Bytes& out) {
  if (!json.is_string()) return false;
  auto decoded = decodeBase64(json.get_ref<const std::string&>());
  if (!decoded) return false;
  out = std::move(*decoded);
  return true;
}

namespace {

// parse maps a name to an optional enum, so a name it does not know fails the read, as does any
// non-string.
template <typename Enum, typename Parse>
bool readEnum(const Json& json, Enum& out, Parse parse) {
  if (!json.is_string()) return false;
  const auto value = parse(json.get_ref<const std::string&>());
  if (!value) return false;
  out = *value;
  return true;
}

}  // namespace

bool readValue(const Json& json, VideoTransportMode& out) { return readEnum(json, out, videoTransportModeFromString); }
bool readValue(const Json& json, CursorOwnershipIntent& out) {
  return readEnum(json, out, cursorOwnershipIntentFromString);
}
bool readValue(const Json& json, VideoCodec& out) { return readEnum(json, out, videoCodecFromString); }
bool readValue(const Json& json, PixelFormat& out) { return readEnum(json, out, pixelFormatFromString); }
bool readValue(const Json& json, AudioCodec& out) { return readEnum(json, out, audioCodecFromString); }

bool writeValue(std::uint64_t value, Json& out) {
  out = value;
  return true;
}

bool writeValue(std::int64_t value, Json& out) {
  out = value;
  return true;
}

// Widened so that it is stored as an unsigned number, the only kind that readValue for uint16
// accepts.
bool writeValue(std::uint16_t value, Json& out) {
  out = static_cast<std::uint64_t>(value);
  return true;
}

// JSON has no literal for NaN or infinity, so such values are refused rather than written.
bool writeValue(double value, Json& out) {
  if (!std::isfinite(value)) return false;
  out = value;
  return true;
}

bool writeValue(bool value, Json& out) {
  out = value;
  return true;
}

bool writeValue(const std::string& value, Json& out) { return writeString(value, out); }
bool writeValue(const Bytes& value, Json& out) { return writeString(encodeBase64(value.span()), out); }
bool writeValue(VideoTransportMode value, Json& out) { return writeString(toString(value), out); }
bool writeValue(CursorOwnershipIntent value, Json& out) { return writeString(toString(value), out); }
bool writeValue(VideoCodec value, Json& out) { return writeString(toString(value), out); }
bool writeValue(PixelFormat value, Json& out) { return writeString(toString(value), out); }
bool writeValue(AudioCodec value, Json& out) { return writeString(toString(value), out); }

// A present key with a null value counts as missing, so required keys fail on null; a document
// that is not an object has no keys at all.
const Json* FieldReader::find(std::string_view key) const {
  if (!object_.is_object()) return nullptr;
  const auto found = object_.find(key);
  if (found == object_.end() || found->is_null()) return nullptr;
  return &*found;
}

// Moves the built object out, so the writer is spent after one call.
std::optional<Json> ObjectWriter::object() {
  if (!ok_) return std::nullopt;
  return std::move(object_);
}

// Leaves the object in place and writes it compactly through dump.
std::optional<std::string> ObjectWriter::text() const {
  if (!ok_) return std::nullopt;
  return dump(object_);
}

}  // namespace halvane::json_codec
