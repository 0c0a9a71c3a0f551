/*
 * Tests the binary wire formats for stream messages: big-endian readers, the classifier that
 * decides on the first four bytes, video and audio frame messages with a JSON header, cursor state
 * messages, video datagram chunks and the length prefix. Helpers assemble raw messages byte by
 * byte, so tests can send malformed input that no writer would produce. inLargerBuffer places a
 * message inside a bigger block, so tests can check that parsers stay within the view and return
 * slices of the input. Writer tests serialise a value and require the parser to give it back
 * unchanged.
 */
#include "protocol/binary_wire.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace halvane {
namespace {

// True when the slice's bytes lie wholly inside whole's range; an empty slice counts as inside
// whatever its data pointer, because it covers no bytes.
bool pointsInto(const Bytes& slice, const Bytes& whole) {
  return slice.empty() || (slice.data() >= whole.data() && slice.data() + slice.size() <= whole.data() + whole.size());
}

// Each int keeps only its low 8 bits, so values above 255 wrap.
Bytes bytesOf(std::initializer_list<int> values) {
  std::vector<std::uint8_t> bytes;
  for (int value : values) bytes.push_back(static_cast<std::uint8_t>(value));
  return Bytes::copyOf(std::span<const std::uint8_t>(bytes));
}

// Returns a fresh copy that shares no storage with the parts.
Bytes concat(std::initializer_list<Bytes> parts) {
  std::string all;
  for (const auto& part : parts) all += part.text();
  return Bytes::copyOf(all);
}

// A "LXVF" or "LXAF" message with the header text as given, so that tests can send headers that no
// writer would produce.
Bytes mediaMessage(std::string_view magic, std::string_view headerJson, std::string_view body) {
  // Layout: four magic bytes, one 0x7f byte, a 32-bit big-endian header length, the header text,
  // then the body, which makes the fixed part 9 bytes.
  std::string message(magic);
  message += '\x7f';
  const auto length = static_cast<std::uint32_t>(headerJson.size());
  // Most significant byte first: a length of 300 becomes 00 00 01 2C.
  for (int shift = 24; shift >= 0; shift -= 8) message += static_cast<char>((length >> shift) & 0xFF);
  message += headerJson;
  message += body;
  return Bytes::copyOf(message);
}

// Every field except the lengths is fixed; the caller passes the lengths fragment with no braces
// or leading comma, because the fixed part already ends with a comma.
std::string frameHeaderJson(const std::string& lengths) {
  return R"({"frameIndex":7,"timestampNanoseconds":8,"width":2,"height":1,"isKeyFrame":true,"codec":"h264AVCC",)"
         R"("bytesPerRow":8,"pixelFormat":"yuv420",)" +
         lengths + "}";
}

// The message sits inside a larger block, as it does in a receive buffer.
Bytes inLargerBuffer(const Bytes& message) {
  // "garbage" is 7 bytes, so slice(7, size) selects exactly the message, with other bytes on both
  // sides that a read past the view's bounds would pick up.
  const Bytes buffer = concat({Bytes::copyOf("garbage"), message, Bytes::copyOf("next message")});
  return buffer.slice(7, message.size());
}

TEST(BigEndianReaders, ReadRelativeToTheViewAndRefuseOutOfRangeOffsets) {
  const Bytes buffer = bytesOf({0xAA, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0xBB});
  // The view leaves out the 0xAA and 0xBB sentinels at each end, so any read that escaped the view
  // would show one in its result.
  const Bytes view = buffer.slice(1, 10);
  const auto data = view.span();
  // size is 10, so 16-bit reads are valid at offsets 0..8, 32-bit at 0..6 and 64-bit at 0..2.
  const std::int64_t size = static_cast<std::int64_t>(data.size());

  struct Case {
    const char* name;
    int width;
    std::int64_t offset;
    std::optional<std::uint64_t> expected;
  };
  // Besides off-by-one offsets on both sides, the int64 extremes cover cases where offset + width
  // would overflow or a negative offset could pass an unsigned comparison; all of them must give
  // nullopt.
  const std::vector<Case> cases = {
      {"16 at 0", 2, 0, 0x0102},
      {"32 at 0", 4, 0, 0x01020304},
      {"64 at 0", 8, 0, 0x0102030405060708},
      {"16 at the last possible offset", 2, size - 2, 0x090A},
      {"32 at the last possible offset", 4, size - 4, 0x0708090A},
      {"64 at the last possible offset", 8, size - 8, 0x030405060708090A},
      {"16 at -1", 2, -1, std::nullopt},
      {"32 at -1", 4, -1, std::nullopt},
      {"64 at -1", 8, -1, std::nullopt},
      {"16 one byte short", 2, size - 1, std::nullopt},
      {"32 one byte short", 4, size - 3, std::nullopt},
      {"64 one byte short", 8, size - 7, std::nullopt},
      {"16 at the end", 2, size, std::nullopt},
      {"32 at the end", 4, size, std::nullopt},
      {"64 at the end", 8, size, std::nullopt},
      {"64 far past the end", 8, std::numeric_limits<std::int64_t>::max(), std::nullopt},
      {"16 at the smallest offset", 2, std::numeric_limits<std::int64_t>::min(), std::nullopt},
  };
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    std::optional<std::uint64_t> read;
    // default handles width 8; any other width in a case would also read 64 bits.
    switch (testCase.width) {
      case 2: read = NetworkProtocol::readUInt16BigEndian(data, testCase.offset); break;
      case 4: read = NetworkProtocol::readUInt32BigEndian(data, testCase.offset); break;
      default: read = NetworkProtocol::readUInt64BigEndian(data, testCase.offset); break;
    }
    EXPECT_EQ(read, testCase.expected);
  }
  // An empty span gives nullopt even at offset 0.
  EXPECT_FALSE(NetworkProtocol::readUInt16BigEndian({}, 0));
}

TEST(StreamClassification, DecidedOnTheFirstFourBytes) {
  struct Case {
    std::string message;
    NetworkProtocol::StreamMessageKind kind;
  };
  using Kind = NetworkProtocol::StreamMessageKind;
  // Only LXVF or LXAF in the first four bytes, matched case-sensitively, selects a frame kind;
  // shorter input, the cursor magic LXCM, lowercase letters and JSON text all count as an
  // envelope.
  for (const auto& [message, kind] : std::vector<Case>{
           {"LXVF", Kind::videoFrame},
           {"LXVF\0\0\0\0", Kind::videoFrame},
           {"LXAF{}", Kind::audioFrame},
           {"LXV", Kind::envelope},
           {"", Kind::envelope},
           {"LXCM", Kind::envelope},
           {"lxvf", Kind::envelope},
           {R"({"version":2})", Kind::envelope},
       }) {
    EXPECT_EQ(NetworkProtocol::classifyStreamMessage(Bytes::copyOf(message).span()), kind) << message;
  }
}

// The parameter set lengths are all zero, and each set must then be absent rather than empty.
TEST(VideoFrameWire, WithoutParameterSetsYieldsThePayloadAloneAsASliceOfTheInput) {
  const Bytes message =
      inLargerBuffer(mediaMessage("LXVF", frameHeaderJson(R"("payloadLength":5,"spsLength":0,"ppsLength":0)"), "abcde"));
  const auto frame = BinaryFrameWire::deserialize(message);
  ASSERT_TRUE(frame);
  EXPECT_FALSE(frame->vps);
  EXPECT_FALSE(frame->sps);
  EXPECT_FALSE(frame->pps);
  EXPECT_EQ(frame->payload.text(), "abcde");
  // Equal blocks show that the payload shares the input's storage instead of being copied out.
  EXPECT_EQ(frame->payload.block(), message.block());
  EXPECT_TRUE(pointsInto(frame->payload, message));
  EXPECT_EQ(frame->header.frameIndex, 7u);
  // A vpsLength left out of the header stays unset.
  EXPECT_FALSE(frame->header.vpsLength);
}

TEST(VideoFrameWire, ParameterSetsAreCutInOrderVpsSpsPps) {
  // The body is cut in vps, sps, pps, payload order by the lengths 4, 3, 1 and 2, giving VVVV,
  // SSS, P and NN.
  const Bytes message = mediaMessage(
      "LXVF", frameHeaderJson(R"("payloadLength":2,"spsLength":3,"ppsLength":1,"vpsLength":4)"), "VVVVSSSPNN");
  const auto frame = BinaryFrameWire::deserialize(message);
  ASSERT_TRUE(frame);
  ASSERT_TRUE(frame->vps && frame->sps && frame->pps);
  EXPECT_EQ(frame->vps->text(), "VVVV");
  EXPECT_EQ(frame->sps->text(), "SSS");
  EXPECT_EQ(frame->pps->text(), "P");
  EXPECT_EQ(frame->payload.text(), "NN");
  for (const Bytes* part : {&*frame->vps, &*frame->sps, &*frame->pps, &frame->payload}) {
    EXPECT_TRUE(pointsInto(*part, message));
  }
}

TEST(VideoFrameWire, RefusesEveryMalformedMessage) {
  const std::string lengths = R"("payloadLength":5,"spsLength":2,"ppsLength":1)";
  const std::string header = frameHeaderJson(lengths);
  // The body is 2 + 1 + 5 = 8 bytes, matching the lengths: SS, P, abcde.
  const std::string body = "SSPabcde";
  struct Case {
    std::string name;
    Bytes message;
    bool parses;
  };
  // The explicit length keeps the four NUL bytes, so the message is one byte short of the 9-byte
  // fixed part.
  std::string eightBytes("LXVF\0\0\0\0", 8);
  // Declares a header length of 0xFFFFFFFF with only two bytes after it.
  Bytes hugeHeaderLength = bytesOf({'L', 'X', 'V', 'F', 0, 0xFF, 0xFF, 0xFF, 0xFF, '{', '}'});
  // Trailing bytes after the declared parts are accepted. A short body, the audio magic, a header
  // that is not JSON or lacks payloadLength, negative lengths, and lengths whose sum exceeds int64
  // must all fail. A null vpsLength counts as no vps.
  const std::vector<Case> cases = {
      {"exact", mediaMessage("LXVF", header, body), true},
      {"with trailing bytes", mediaMessage("LXVF", header, body + "trailing"), true},
      {"one byte short", mediaMessage("LXVF", header, body.substr(0, body.size() - 1)), false},
      {"exactly 8 bytes", Bytes::copyOf(eightBytes), false},
      {"9 bytes with an empty header", mediaMessage("LXVF", "", ""), false},
      {"audio magic", mediaMessage("LXAF", header, body), false},
      {"header length past the end", hugeHeaderLength, false},
      {"header not JSON", mediaMessage("LXVF", "{\"frameIndex\":", body), false},
      {"header missing payloadLength", mediaMessage("LXVF", frameHeaderJson(R"("spsLength":2,"ppsLength":1)"), body),
       false},
      {"negative payload length",
       mediaMessage("LXVF", frameHeaderJson(R"("payloadLength":-1,"spsLength":2,"ppsLength":1)"), body), false},
      {"negative vps length",
       mediaMessage("LXVF", frameHeaderJson(lengths + R"(,"vpsLength":-2)"), body), false},
      {"lengths whose sum overflows",
       mediaMessage("LXVF",
                    frameHeaderJson(R"("payloadLength":9223372036854775807,"spsLength":9223372036854775807,)"
                                    R"("ppsLength":9223372036854775807,"vpsLength":9223372036854775807)"),
                    body),
       false},
      {"payload length past the end after small parameter sets",
       mediaMessage("LXVF", frameHeaderJson(R"("payloadLength":9223372036854775807,"spsLength":2,"ppsLength":1)"), body),
       false},
      {"null vps length counts as none", mediaMessage("LXVF", frameHeaderJson(lengths + R"(,"vpsLength":null)"), body),
       true},
  };
  // Every case that parses must yield the same SS and abcde parts, whatever follows them.
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    const auto frame = BinaryFrameWire::deserialize(testCase.message);
    ASSERT_EQ(frame.has_value(), testCase.parses);
    if (frame) {
      EXPECT_EQ(frame->payload.text(), "abcde");
      EXPECT_EQ(frame->sps->text(), "SS");
    }
  }
}

TEST(VideoFrameWire, WriterOutputParsesBack) {
  BinaryFrameHeader header;
  // The largest uint64 frame index must come back exactly.
  header.frameIndex = std::numeric_limits<std::uint64_t>::max();
  header.timestampNanoseconds = 11;
  header.encodeCompleteTimestampNanoseconds = 12;
  header.width = 640;
  header.height = 360;
  header.isKeyFrame = true;
  header.codec = VideoCodec::hevcAVCC;
  const auto message = BinaryFrameWire::serialize(header, Bytes::copyOf("vps"), Bytes::copyOf("sps"),
                                                  Bytes::copyOf("pps"), Bytes::copyOf("coded picture"));
  ASSERT_TRUE(message);
  const auto frame = BinaryFrameWire::deserialize(*message);
  ASSERT_TRUE(frame);
  // The writer fills in the lengths itself, so they are set here before comparing: 3 for each
  // parameter set and 13 for "coded picture".
  header.vpsLength = 3;
  header.spsLength = 3;
  header.ppsLength = 3;
  header.payloadLength = 13;
  EXPECT_EQ(frame->header, header);
  EXPECT_EQ(frame->vps, Bytes::copyOf("vps"));
  EXPECT_EQ(frame->payload, Bytes::copyOf("coded picture"));
}

TEST(AudioFrameWire, ParsesAndRefusesLikeTheVideoFrame) {
  const std::string header =
      R"({"packetIndex":1,"timestampNanoseconds":2,"codec":"pcmInt16Interleaved","sampleRateHz":48000,)"
      R"("channelCount":2,"frameCount":1,"payloadLength":4})";
  struct Case {
    std::string name;
    Bytes message;
    bool parses;
  };
  const std::vector<Case> cases = {
      {"exact", mediaMessage("LXAF", header, "\x01\x02\x03\x04"), true},
      {"trailing bytes", mediaMessage("LXAF", header, "\x01\x02\x03\x04zz"), true},
      {"one byte short", mediaMessage("LXAF", header, "\x01\x02\x03"), false},
      {"video magic", mediaMessage("LXVF", header, "\x01\x02\x03\x04"), false},
      {"negative payload length", mediaMessage("LXAF", R"({"packetIndex":1,"timestampNanoseconds":2,)"
                                                       R"("codec":"pcmInt16Interleaved","sampleRateHz":48000,)"
                                                       R"("channelCount":2,"frameCount":1,"payloadLength":-4})",
                                               "\x01\x02\x03\x04"),
       false},
      {"unknown codec", mediaMessage("LXAF", R"({"packetIndex":1,"timestampNanoseconds":2,"codec":"opus",)"
                                             R"("sampleRateHz":48000,"channelCount":2,"frameCount":1,"payloadLength":4})",
                                     "\x01\x02\x03\x04"),
       false},
  };
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    // Each audio case is also embedded in a larger buffer, so the payload must be the bytes 1 2 3
    // 4 sliced from it; an unknown codec name fails the whole parse.
    const Bytes message = inLargerBuffer(testCase.message);
    const auto frame = BinaryAudioWire::deserialize(message);
    ASSERT_EQ(frame.has_value(), testCase.parses);
    if (frame) {
      EXPECT_EQ(frame->payload, bytesOf({1, 2, 3, 4}));
      EXPECT_TRUE(pointsInto(frame->payload, message));
      // sampleRateHz compares as a double, so the integer 48000 in the JSON reads as 48000.0.
      EXPECT_EQ(frame->header.sampleRateHz, 48000.0);
    }
  }
}

// Lays out 21 bytes: the magic LXCM, one flags byte, an 8-byte big-endian timestamp whose last two
// bytes 0x30 0x39 make 12345, then x and y as the raw big-endian bits of 32-bit floats. size
// truncates the result or pads it with zeros, to test wrong lengths.
Bytes cursorMessage(std::uint8_t flags, std::uint32_t xBits, std::uint32_t yBits, std::size_t size = 21) {
  std::vector<std::uint8_t> bytes = {'L', 'X', 'C', 'M', flags, 0, 0, 0, 0, 0, 0, 0x30, 0x39};
  for (std::uint32_t bits : {xBits, yBits}) {
    // Most significant byte first; the cast keeps only the low byte of each shift.
    for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<std::uint8_t>(bits >> shift));
  }
  bytes.resize(size, 0);
  return Bytes::copyOf(std::span<const std::uint8_t>(bytes));
}

TEST(CursorWire, FlagsSizesAndCoordinates) {
  struct Case {
    const char* name;
    Bytes message;
    std::optional<std::pair<bool, CursorOwnershipIntent>> expected;
  };
  using Intent = CursorOwnershipIntent;
  // Bit 0 of the flags is visibility and bits 1 and 2 hold the ownership code: 0 remote, 1 local
  // handoff, 2 hidden, and 3 refused. Higher bits are ignored, so 0xF9 reads as visible and
  // remote. Only exactly 21 bytes with the right magic parse, and x bits 0x3F000000 must read as
  // 0.5.
  const std::vector<Case> cases = {
      {"20 bytes", cursorMessage(0x01, 0x3F000000, 0, 20), std::nullopt},
      {"22 bytes", cursorMessage(0x01, 0x3F000000, 0, 22), std::nullopt},
      {"wrong magic", concat({Bytes::copyOf("LXCN"), cursorMessage(0x01, 0x3F000000, 0).slice(4)}), std::nullopt},
      {"code 0 hidden pointer", cursorMessage(0x00, 0x3F000000, 0), std::make_pair(false, Intent::remote)},
      {"code 0 visible", cursorMessage(0x01, 0x3F000000, 0), std::make_pair(true, Intent::remote)},
      {"code 1", cursorMessage(0x02, 0x3F000000, 0), std::make_pair(false, Intent::localHandoff)},
      {"byte 0x03", cursorMessage(0x03, 0x3F000000, 0), std::make_pair(true, Intent::localHandoff)},
      {"code 2", cursorMessage(0x04, 0x3F000000, 0), std::make_pair(false, Intent::hidden)},
      {"code 2 visible", cursorMessage(0x05, 0x3F000000, 0), std::make_pair(true, Intent::hidden)},
      {"code 3", cursorMessage(0x06, 0x3F000000, 0), std::nullopt},
      {"code 3 visible", cursorMessage(0x07, 0x3F000000, 0), std::nullopt},
      {"high bits ignored", cursorMessage(0xF9, 0x3F000000, 0), std::make_pair(true, Intent::remote)},
  };
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    const auto state = BinaryCursorWire::deserialize(testCase.message);
    ASSERT_EQ(state.has_value(), testCase.expected.has_value());
    if (!state) continue;
    EXPECT_EQ(state->isVisible, testCase.expected->first);
    EXPECT_EQ(state->ownershipIntent, testCase.expected->second);
    EXPECT_EQ(state->timestampNanoseconds, 12345u);
    EXPECT_EQ(state->normalizedX, 0.5);
    EXPECT_EQ(state->normalizedY, 0.0);
    // The fixed 21-byte message carries no appearance, so appearance is expected to be absent.
    EXPECT_FALSE(state->appearance);
  }
}

TEST(CursorWire, CoordinatesWidenWithoutRounding) {
  const auto state = BinaryCursorWire::deserialize(cursorMessage(0x01, 0x3DCCCCCD, 0xBF800000));
  ASSERT_TRUE(state);
  EXPECT_EQ(state->normalizedX, static_cast<double>(0.1f));
  EXPECT_EQ(state->normalizedY, -1.0);
}

TEST(CursorWire, WriterOutputParsesBack) {
  CursorStatePayload state;
  state.timestampNanoseconds = std::numeric_limits<std::uint64_t>::max();
  state.normalizedX = 0.75;
  state.normalizedY = 0.125;
  state.isVisible = true;
  state.ownershipIntent = CursorOwnershipIntent::hidden;
  const Bytes message = BinaryCursorWire::serialize(state);
  ASSERT_EQ(message.size(), 21u);
  // Visible plus hidden ownership encodes as 0x05: bit 0 set, and code 2 in bits 1 and 2.
  EXPECT_EQ(message[4], 0x05);
  EXPECT_EQ(BinaryCursorWire::deserialize(message), state);
}

// A datagram is a 16-byte header followed by the payload; the chunk index must be below a non-zero
// chunk count, and counts up to 65535 parse.
TEST(VideoDatagramWire, HeaderSizesAndChunkBounds) {
  const std::vector<std::uint8_t> payload = {9, 8, 7};
  struct Case {
    const char* name;
    Bytes datagram;
    bool parses;
  };
  // An empty payload gives the bare 16-byte header.
  const Bytes sixteen = VideoDatagramWire::serialize(42, 2, 1, {});
  const std::vector<Case> cases = {
      {"exactly 16 bytes", sixteen, true},
      {"15 bytes", sixteen.slice(0, 15), false},
      {"with payload", VideoDatagramWire::serialize(42, 3, 2, payload), true},
      {"last of the most chunks a frame can have", VideoDatagramWire::serialize(42, 65535, 65534, payload), true},
      {"chunk index equal to chunk count", VideoDatagramWire::serialize(42, 3, 3, payload), false},
      {"chunk index above chunk count", VideoDatagramWire::serialize(42, 3, 65535, payload), false},
      {"chunk count 0", VideoDatagramWire::serialize(42, 0, 0, payload), false},
      {"wrong magic", concat({Bytes::copyOf("LXVF"), sixteen.slice(4)}), false},
  };
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    const Bytes datagram = inLargerBuffer(testCase.datagram);
    const auto chunk = VideoDatagramWire::deserialize(datagram);
    ASSERT_EQ(chunk.has_value(), testCase.parses);
    if (!chunk) continue;
    EXPECT_EQ(chunk->frameIndex, 42u);
    EXPECT_LT(chunk->chunkIndex, chunk->chunkCount);
    // The payload is everything after the header, taken as a slice of the datagram.
    EXPECT_EQ(chunk->payload.size(), datagram.size() - 16);
    EXPECT_TRUE(pointsInto(chunk->payload, datagram));
  }
  // Parsed again outside a larger buffer to check the largest count and index exactly, along with
  // the payload bytes.
  const auto chunk = VideoDatagramWire::deserialize(VideoDatagramWire::serialize(1, 65535, 65534, payload));
  ASSERT_TRUE(chunk);
  EXPECT_EQ(chunk->chunkCount, 65535);
  EXPECT_EQ(chunk->chunkIndex, 65534);
  EXPECT_EQ(chunk->payload, Bytes::copyOf(std::span<const std::uint8_t>(payload)));
}

TEST(LengthPrefix, WrapsSmallMessages) {
  // The prefix is a 32-bit big-endian length, and an empty message still gets a four-byte zero
  // prefix.
  const auto framed = NetworkProtocol::wrapLengthPrefix(Bytes::copyOf("hello").span());
  ASSERT_TRUE(framed);
  EXPECT_EQ(*framed, concat({bytesOf({0, 0, 0, 5}), Bytes::copyOf("hello")}));
  const auto empty = NetworkProtocol::wrapLengthPrefix({});
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, bytesOf({0, 0, 0, 0}));
}

TEST(LengthPrefix, AcceptsTheLargestMessageAndRefusesOneByteMore) {
  constexpr std::size_t kLimit = NetworkProtocol::kMaxMessageLength;
  // The limit is 2^27 bytes, 128 MiB; the exact value is asserted so that any change to it makes
  // this test fail.
  ASSERT_EQ(kLimit, 134'217'728u);
  // calloc hands out untouched zero pages, so the source costs no memory until it is read.
  std::unique_ptr<std::uint8_t, decltype(&std::free)> source(static_cast<std::uint8_t*>(std::calloc(kLimit + 1, 1)),
                                                              &std::free);
  ASSERT_NE(source, nullptr);
  // One byte over the limit is refused; exactly the limit is framed, with a 4-byte prefix that
  // holds the limit.
  EXPECT_FALSE(NetworkProtocol::wrapLengthPrefix({source.get(), kLimit + 1}));
  const auto framed = NetworkProtocol::wrapLengthPrefix({source.get(), kLimit});
  ASSERT_TRUE(framed);
  EXPECT_EQ(framed->size(), kLimit + 4);
  EXPECT_EQ(NetworkProtocol::readUInt32BigEndian(framed->span(), 0), kLimit);
}

}  // namespace
}  // namespace halvane
