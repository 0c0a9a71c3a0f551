/*
 * Tests the control-channel envelope and the JSON payload records it carries. acceptEnvelope is
 * run against a table of raw envelope texts, and each one is expected to be accepted, rejected as
 * an EnvelopeDecodeError, or rejected as a ProtocolError naming the version. Every field is
 * decoded before the version is checked, so a bad field beside a wrong version still counts as a
 * decode error. The output of makeEnvelope is checked for its compact four-key shape. The payload
 * records (hello, hello ack, heartbeat, key-frame request, cursor state) go through decodeJson and
 * encodeJson to test required, optional and range rules, exact enumeration strings, bit-exact
 * doubles, and failure of the whole record on non-finite values.
 */
#include "protocol/control_messages.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "protocol/base64.h"

namespace halvane {
namespace {

using Json = nlohmann::json;
using NetworkProtocol::acceptEnvelope;
using NetworkProtocol::makeEnvelope;

// Json::parse throws on malformed text, so a test that parses encoder output fails loudly if that
// output is not JSON.
Json parsed(const std::string& text) { return Json::parse(text); }

// Version and type are taken as Json so a case can pass a string, a float, a negative or an
// out-of-range number. The sequence number is fixed at 0, and the payload text is Base64-encoded
// the same way a real sender would encode it.
std::string envelopeText(const Json& version, const Json& type, const std::string& payloadJson) {
  Json envelope{{"version", version},
                {"type", type},
                {"sequenceNumber", 0},
                {"payload", encodeBase64(Bytes::copyOf(payloadJson).span())}};
  return envelope.dump();
}

// The timestamp is the largest uint64. It must pass through the envelope, decode to exactly that
// value and re-encode to the identical text, so no step may route the number through a double.
TEST(Envelope, LargestUnsignedValueSurvivesDecodeAndReencode) {
  const std::string payload = R"({"transmitTimestampNanoseconds":18446744073709551615})";
  const auto accepted = acceptEnvelope(makeEnvelope(MessageType::heartbeat, payload));
  const auto* envelope = std::get_if<NetworkEnvelope>(&accepted);
  ASSERT_NE(envelope, nullptr);
  const auto heartbeat = decodeJson<HeartbeatPayload>(envelope->payload.text());
  ASSERT_TRUE(heartbeat);
  EXPECT_EQ(heartbeat->transmitTimestampNanoseconds, std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(encodeJson(*heartbeat), payload);
}

// Each outcome names one alternative of the variant that acceptEnvelope returns.
enum class Outcome { accepted, decodeError, unsupportedVersion };

struct EnvelopeCase {
  std::string name;
  std::string json;
  Outcome outcome;
};

// The type 259 and version 65538 cases only fail if the range is checked on the whole number. A
// decoder that kept only the low byte would see type 259 as 3 and accept it. The 100000-deep
// bracket run sits under an unknown key and is still expected to be accepted.
std::vector<EnvelopeCase> envelopeCases() {
  const std::string heartbeat = R"({"transmitTimestampNanoseconds":1})";
  // This is the Base64 text of a valid heartbeat, spliced into the hand-written envelope texts
  // below.
  const std::string goodPayload = encodeBase64(Bytes::copyOf(heartbeat).span());
  return {
      {"version 2, heartbeat", envelopeText(2, 3, heartbeat), Outcome::accepted},
      {"type 6", envelopeText(2, 6, heartbeat), Outcome::accepted},
      {"type 0", envelopeText(2, 0, heartbeat), Outcome::decodeError},
      {"type 7", envelopeText(2, 7, heartbeat), Outcome::decodeError},
      {"type beyond 8 bits whose low byte is 3", envelopeText(2, 259, heartbeat), Outcome::decodeError},
      {"type as a string", envelopeText(2, "3", heartbeat), Outcome::decodeError},
      {"type as a float", envelopeText(2, 3.0, heartbeat), Outcome::decodeError},
      {"version 3", envelopeText(3, 3, heartbeat), Outcome::unsupportedVersion},
      {"version 1", envelopeText(1, 3, heartbeat), Outcome::unsupportedVersion},
      {"version beyond 16 bits", envelopeText(65538, 3, heartbeat), Outcome::decodeError},
      {"negative version", envelopeText(-2, 3, heartbeat), Outcome::decodeError},
      {"version 3 with an unknown type is a decode error first", envelopeText(3, 9, heartbeat), Outcome::decodeError},
      {"largest sequence number",
       R"({"version":2,"type":3,"sequenceNumber":18446744073709551615,"payload":")" + goodPayload + "\"}",
       Outcome::accepted},
      {"negative sequence number", R"({"version":2,"type":3,"sequenceNumber":-1,"payload":")" + goodPayload + "\"}",
       Outcome::decodeError},
      {"sequence number beyond 64 bits",
       R"({"version":2,"type":3,"sequenceNumber":18446744073709551616,"payload":")" + goodPayload + "\"}",
       Outcome::decodeError},
      {"payload missing", R"({"version":2,"type":3,"sequenceNumber":0})", Outcome::decodeError},
      {"payload null", R"({"version":2,"type":3,"sequenceNumber":0,"payload":null})", Outcome::decodeError},
      {"payload not Base64", R"({"version":2,"type":3,"sequenceNumber":0,"payload":"e30"})", Outcome::decodeError},
      {"payload as an array", R"({"version":2,"type":3,"sequenceNumber":0,"payload":[1,2]})", Outcome::decodeError},
      {"unknown keys of any shape",
       R"({"version":2,"extra":[[{"a":[1]}]],"type":3,"more":{"x":{"y":{}}},"sequenceNumber":0,"payload":")" +
           goodPayload + "\"}",
       Outcome::accepted},
      {"not JSON", "LXV", Outcome::decodeError},
      {"empty", "", Outcome::decodeError},
      {"an array", "[2,3,0]", Outcome::decodeError},
      {"trailing text", envelopeText(2, 3, heartbeat) + "x", Outcome::decodeError},
      {"deep nesting in an unknown key",
       R"({"version":2,"type":3,"sequenceNumber":0,"payload":")" + goodPayload + R"(","deep":)" +
           std::string(100000, '[') + std::string(100000, ']') + "}",
       Outcome::accepted},
  };
}

// For the version case the ProtocolError must carry both the supported version 2 and the version
// the sender wrote.
TEST(Envelope, AcceptanceFollowsDecodeThenVersion) {
  for (const auto& testCase : envelopeCases()) {
    SCOPED_TRACE(testCase.name);
    const auto result = acceptEnvelope(testCase.json);
    switch (testCase.outcome) {
      case Outcome::accepted:
        EXPECT_TRUE(std::holds_alternative<NetworkEnvelope>(result));
        break;
      case Outcome::decodeError:
        EXPECT_TRUE(std::holds_alternative<EnvelopeDecodeError>(result));
        break;
      case Outcome::unsupportedVersion: {
        const auto* error = std::get_if<ProtocolError>(&result);
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(error->expected, 2);
        // get<std::uint16_t> is enough here because only the version-1 and version-3 texts reach
        // this branch.
        EXPECT_EQ(error->received, Json::parse(testCase.json)["version"].get<std::uint16_t>());
        break;
      }
    }
  }
}

// acceptEnvelope exposes the type but leaves the payload as undecoded text, byte for byte what
// makeEnvelope was given.
TEST(Envelope, AcceptedEnvelopeCarriesTypeAndUndecodedPayload) {
  const std::string payload = R"({"senderName":"Mac","requestedProtocolVersion":2,"targetWidth":1,"targetHeight":2})";
  const auto result = acceptEnvelope(makeEnvelope(MessageType::hello, payload));
  const auto* envelope = std::get_if<NetworkEnvelope>(&result);
  ASSERT_NE(envelope, nullptr);
  EXPECT_EQ(envelope->type, MessageType::hello);
  EXPECT_EQ(envelope->payload.text(), payload);
}

// No space or newline is allowed, and there must be exactly four keys. The type must be an
// unsigned JSON number equal to the enumeration's raw value. The payload is the Base64 text of the
// two bytes passed in.
TEST(Envelope, EveryEnvelopeWrittenIsCompactVersionTwoSequenceZero) {
  for (auto type : {MessageType::helloAck, MessageType::heartbeat, MessageType::requestKeyFrame}) {
    const std::string text = makeEnvelope(type, "{}");
    EXPECT_EQ(text.find_first_of(" \n"), std::string::npos) << text;
    const Json json = parsed(text);
    EXPECT_EQ(json.size(), 4u);
    EXPECT_EQ(json["version"], 2);
    EXPECT_EQ(json["sequenceNumber"], 0);
    EXPECT_TRUE(json["type"].is_number_unsigned());
    EXPECT_EQ(json["type"], static_cast<int>(type));
    EXPECT_EQ(json["payload"], "e30=");
  }
}

// Walks all 256 byte values. Only 1 through 6 map to a MessageType, and each mapped type keeps its
// raw number.
TEST(MessageTypeRawValue, OnlyOneToSixAreTypes) {
  for (int raw = 0; raw <= 255; ++raw) {
    const auto type = NetworkProtocol::messageType(static_cast<std::uint8_t>(raw));
    EXPECT_EQ(type.has_value(), raw >= 1 && raw <= 6) << raw;
    if (type) {
      EXPECT_EQ(static_cast<int>(*type), raw);
    }
  }
}

// Field rules, checked on the hello because it has a string, a 16-bit, a signed 64-bit and an
// optional enumeration field.
struct FieldCase {
  std::string name;
  std::string key;
  Json value;  // a discarded value removes the key
  bool decodes;
};

// Each case changes one key of the base hello, or erases it when the value is the discarded
// marker. For example, int64 max plus one, written as an unsigned number, fails for the signed
// targetWidth, while -1920 decodes. A null optional enumeration counts as absent, but an unknown
// string or a different letter case fails.
TEST(FieldRules, RequiredOptionalAndRangeRules) {
  const Json base{{"senderName", "Mac"},
                  {"requestedProtocolVersion", 2},
                  {"preferredVideoTransport", "udp"},
                  {"targetWidth", 1920},
                  {"targetHeight", 1080}};
  // A discarded Json never appears in real input, so it is free to serve as the marker for "remove
  // this key".
  const Json removed(Json::value_t::discarded);
  const std::vector<FieldCase> cases = {
      {"unchanged", "senderName", "Mac", true},
      {"required string missing", "senderName", removed, false},
      {"required string null", "senderName", nullptr, false},
      {"required string as a number", "senderName", 5, false},
      {"16-bit at its largest", "requestedProtocolVersion", 65535, true},
      {"16-bit one past its largest", "requestedProtocolVersion", 65536, false},
      {"16-bit negative", "requestedProtocolVersion", -1, false},
      {"16-bit as a float", "requestedProtocolVersion", 2.0, false},
      {"16-bit as a boolean", "requestedProtocolVersion", true, false},
      {"signed negative", "targetWidth", -1920, true},
      {"signed at its largest", "targetWidth", std::numeric_limits<std::int64_t>::max(), true},
      {"signed at its smallest", "targetWidth", std::numeric_limits<std::int64_t>::min(), true},
      {"signed one past its largest", "targetWidth",
       static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1, false},
      {"signed as a float", "targetWidth", 1920.5, false},
      {"signed as a string", "targetWidth", "1920", false},
      {"optional enumeration missing", "preferredVideoTransport", removed, true},
      {"optional enumeration null", "preferredVideoTransport", nullptr, true},
      {"optional enumeration unknown", "preferredVideoTransport", "quic", false},
      {"optional enumeration in other case", "preferredVideoTransport", "UDP", false},
      {"optional enumeration of wrong type", "preferredVideoTransport", 1, false},
      {"unknown key", "colour", "blue", true},
  };
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    Json json = base;
    // Erasing rather than assigning null is what separates the "missing" cases from the "null"
    // cases.
    if (testCase.value.is_discarded()) {
      json.erase(testCase.key);
    } else {
      json[testCase.key] = testCase.value;
    }
    EXPECT_EQ(decodeJson<HelloPayload>(json.dump()).has_value(), testCase.decodes);
  }
}

TEST(FieldRules, IntegerTextsBeyondTheirTypesFail) {
  // Written as text so that the numbers reach the decoder exactly as a sender would send them.
  EXPECT_FALSE(decodeJson<HeartbeatPayload>(R"({"transmitTimestampNanoseconds":18446744073709551616})"));
  // 1e3 is integral in value but written as a float, and the text -0 is refused for an unsigned
  // field. The next line shows that a bad optional field fails the whole record.
  EXPECT_FALSE(decodeJson<HeartbeatPayload>(R"({"transmitTimestampNanoseconds":1e3})"));
  EXPECT_FALSE(decodeJson<HeartbeatPayload>(R"({"transmitTimestampNanoseconds":-0})"));
  EXPECT_FALSE(decodeJson<HeartbeatPayload>(R"({"transmitTimestampNanoseconds":1,"originTimestampNanoseconds":-5})"));
  // One below int64 min must fail rather than wrap around.
  EXPECT_FALSE(decodeJson<HelloPayload>(
      R"({"senderName":"a","requestedProtocolVersion":2,"targetWidth":-9223372036854775809,"targetHeight":1})"));
}

// A null preference leaves preferredVideoTransport empty without disturbing the fields around it.
TEST(Hello, NullPreferenceDecodesAsAbsent) {
  const auto hello = decodeJson<HelloPayload>(
      R"({"senderName":"Mac","requestedProtocolVersion":2,"preferredVideoTransport":null,"targetWidth":1,"targetHeight":2})");
  ASSERT_TRUE(hello);
  EXPECT_FALSE(hello->preferredVideoTransport);
  EXPECT_EQ(hello->senderName, "Mac");
}

// This reply sets only the three clock timestamps, so it encodes to exactly three keys.
HeartbeatPayload replyBeforeAnyFrame() {
  HeartbeatPayload reply;
  reply.transmitTimestampNanoseconds = 30;
  reply.originTimestampNanoseconds = 10;
  reply.receiveTimestampNanoseconds = 20;
  return reply;
}

// Rendered-frame fields left unset are omitted from the encoded text, so the key count goes from 3
// to 7 once the four rendered-frame fields are set, and to 8 with the encode time. Each reply must
// also decode back to an equal value.
TEST(Heartbeat, ReplyKeysFollowWhatHasBeenRendered) {
  HeartbeatPayload afterFrame = replyBeforeAnyFrame();
  afterFrame.renderedFrameIndex = 7;
  afterFrame.renderedFrameSenderTimestampNanoseconds = 1;
  afterFrame.renderedFrameReceiverArrivalTimestampNanoseconds = 2;
  afterFrame.renderedFrameReceiverTimestampNanoseconds = 3;
  HeartbeatPayload withEncodeTime = afterFrame;
  withEncodeTime.renderedFrameSenderEncodeTimestampNanoseconds = 4;

  struct Case {
    const char* name;
    HeartbeatPayload reply;
    std::size_t keys;
  };
  for (const auto& [name, reply, keys] : std::vector<Case>{
           {"before any frame", replyBeforeAnyFrame(), 3},
           {"after a frame without encode time", afterFrame, 7},
           {"after a frame with encode time", withEncodeTime, 8},
       }) {
    SCOPED_TRACE(name);
    const auto text = encodeJson(reply);
    ASSERT_TRUE(text);
    const Json json = parsed(*text);
    EXPECT_EQ(json.size(), keys);
    EXPECT_EQ(json["transmitTimestampNanoseconds"], 30);
    EXPECT_EQ(json["originTimestampNanoseconds"], 10);
    EXPECT_EQ(json["receiveTimestampNanoseconds"], 20);
    EXPECT_EQ(decodeJson<HeartbeatPayload>(*text), reply);
  }
}

// Only requestedAtNanoseconds is required. failedFrameIndex and reason are written only when set,
// and a request without requestedAtNanoseconds fails to decode.
TEST(KeyFrameRequest, WithoutFrameOrReasonEncodesOneKey) {
  KeyFrameRequestPayload request;
  request.requestedAtNanoseconds = 123;
  EXPECT_EQ(encodeJson(request), R"({"requestedAtNanoseconds":123})");
  request.failedFrameIndex = 9;
  request.reason = "decoder lost reference state";
  const auto text = encodeJson(request);
  ASSERT_TRUE(text);
  EXPECT_EQ(decodeJson<KeyFrameRequestPayload>(*text), request);
  EXPECT_FALSE(decodeJson<KeyFrameRequestPayload>(R"({"failedFrameIndex":1})"));
}

// This fixture carries a nested appearance record with image bytes (Base64 in JSON) and
// double-valued sizes and hot spot, for the round-trip, encoding and nested-rule tests.
CursorStatePayload cursorWithAppearance() {
  CursorStatePayload state;
  state.timestampNanoseconds = 99;
  state.normalizedX = 0.25;
  state.normalizedY = 0.1;
  state.isVisible = true;
  state.ownershipIntent = CursorOwnershipIntent::localHandoff;
  state.appearance = CursorAppearancePayload{42, Bytes::copyOf("\x89PNG\r\n"), 16, 24, 1.5, 2.5};
  return state;
}

// An accepted ack with display metrics, whose doubles give the non-finite encoding test a nested
// target.
HelloAckPayload acceptedHello() {
  HelloAckPayload ack;
  ack.accepted = true;
  ack.receiverName = "Desk";
  ack.displayMetrics = ReceiverDisplayMetrics{1512, 982, 3024, 1964, 2.0, 120.0};
  ack.negotiatedVideoTransport = VideoTransportMode::udp;
  return ack;
}

TEST(RecordRoundTrip, EveryRecordDecodesToWhatWasEncoded) {
  // Width -1 and height at int64 max check both signed extremes in one round trip.
  HelloPayload hello{"Mac", 2, VideoTransportMode::tcp, -1, std::numeric_limits<std::int64_t>::max()};
  EXPECT_EQ(decodeJson<HelloPayload>(*encodeJson(hello)), hello);

  const HelloAckPayload ack = acceptedHello();
  EXPECT_EQ(decodeJson<HelloAckPayload>(*encodeJson(ack)), ack);
  HelloAckPayload refused;
  refused.receiverName = "Desk";
  refused.reason = "unsupported protocol version";
  // A refused ack with its optional fields left unset encodes to only four keys.
  EXPECT_EQ(parsed(*encodeJson(refused)).size(), 4u);
  EXPECT_EQ(decodeJson<HelloAckPayload>(*encodeJson(refused)), refused);

  const CursorStatePayload cursor = cursorWithAppearance();
  EXPECT_EQ(decodeJson<CursorStatePayload>(*encodeJson(cursor)), cursor);
  CursorStatePayload withoutImage = cursor;
  withoutImage.appearance.reset();
  EXPECT_EQ(decodeJson<CursorStatePayload>(*encodeJson(withoutImage)), withoutImage);
}

// The list includes the smallest subnormal, the largest finite double and negative zero. Each
// value must come back bit for bit.
TEST(RecordRoundTrip, DoublesKeepEveryBit) {
  CursorStatePayload state = cursorWithAppearance();
  for (double value : {0.1, 1.0 / 3.0, 5e-324, std::numeric_limits<double>::max(), -0.0, 1e300}) {
    state.normalizedX = value;
    const auto decoded = decodeJson<CursorStatePayload>(*encodeJson(state));
    ASSERT_TRUE(decoded) << value;
    // The sign bit is checked separately because -0.0 compares equal to 0.0.
    EXPECT_EQ(std::signbit(decoded->normalizedX), std::signbit(value));
    EXPECT_EQ(decoded->normalizedX, value);
  }
}

// A NaN or an infinity in any double, whether at the top level or in a nested record, makes
// encodeJson return nothing instead of text.
TEST(RecordEncoding, NonFiniteDoublesFailTheWholeRecord) {
  for (double bad : {std::nan(""), std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()}) {
    CursorStatePayload position = cursorWithAppearance();
    position.normalizedY = bad;
    EXPECT_FALSE(encodeJson(position));

    CursorStatePayload image = cursorWithAppearance();
    image.appearance->hotSpotX = bad;
    EXPECT_FALSE(encodeJson(image));

    HelloAckPayload ack = acceptedHello();
    ack.displayMetrics->refreshRateHz = bad;
    EXPECT_FALSE(encodeJson(ack));
  }
}

// Only the appearance is replaced in each case. A null appearance decodes as absent, and an
// integer is accepted where a double is expected. A bad Base64 image, a missing signature or a
// plain string fails the whole cursor record.
TEST(RecordDecoding, NestedRecordsFollowTheSameRules) {
  const Json cursor = parsed(*encodeJson(cursorWithAppearance()));
  struct Case {
    const char* name;
    Json appearance;
    bool decodes;
  };
  Json badBase64 = cursor["appearance"];
  // The Base64 decoder refuses this text, so the image field is invalid.
  badBase64["pngData"] = "iVBORw0K=";
  Json missingSignature = cursor["appearance"];
  missingSignature.erase("signature");
  Json integerSizes = cursor["appearance"];
  integerSizes["widthPoints"] = 16;
  for (const auto& [name, appearance, decodes] : std::vector<Case>{
           {"as encoded", cursor["appearance"], true},
           {"null appearance", nullptr, true},
           {"integer where a double goes", integerSizes, true},
           {"invalid Base64 image", badBase64, false},
           {"appearance without signature", missingSignature, false},
           {"appearance as a string", "arrow", false},
       }) {
    SCOPED_TRACE(name);
    Json json = cursor;
    json["appearance"] = appearance;
    EXPECT_EQ(decodeJson<CursorStatePayload>(json.dump()).has_value(), decodes);
  }
}

// Splices 1e400 or -1e400 in as the value of normalizedX, which is out of a double's range. The
// span replaced runs from the end of the key to the next comma, so normalizedX must not be the
// last key in the dump.
TEST(RecordDecoding, NumbersBeyondADoubleFail) {
  const Json cursor = parsed(*encodeJson(cursorWithAppearance()));
  for (const char* number : {"1e400", "-1e400"}) {
    std::string text = cursor.dump();
    const std::string key = "\"normalizedX\":";
    const auto at = text.find(key) + key.size();
    text.replace(at, text.find(',', at) - at, number);
    EXPECT_FALSE(decodeJson<CursorStatePayload>(text)) << text;
  }
}

// Ownership intent strings must match exactly. A different letter case, a prefix or an empty
// string fails.
TEST(RecordDecoding, OwnershipIntentStringsAreExact) {
  Json json = parsed(*encodeJson(cursorWithAppearance()));
  for (const auto& [text, decodes] : std::vector<std::pair<std::string, bool>>{
           {"remote", true}, {"localHandoff", true}, {"hidden", true}, {"Remote", false}, {"local", false}, {"", false}}) {
    json["ownershipIntent"] = text;
    EXPECT_EQ(decodeJson<CursorStatePayload>(json.dump()).has_value(), decodes) << text;
  }
}

}  // namespace
}  // namespace halvane
