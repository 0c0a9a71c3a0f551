/*
 * Tests the Annex B helpers with hand-built byte streams. splitAnnexB cuts a start-code stream
 * into units. splitLengthPrefixed walks four-byte big-endian length fields. convertAnnexB turns
 * one picture's Annex B bytes into parameter sets, a length-prefixed payload and a random-access
 * flag. Results are compared as plain byte vectors through toVector.
 */
#include <gtest/gtest.h>

#include <vector>

#include "annex_b.h"

namespace halvane::sender {
namespace {

using ByteVector = std::vector<std::uint8_t>;

// Copies the viewed bytes into an owned vector, so EXPECT_EQ can compare contents and print them
// on failure.
ByteVector toVector(std::span<const std::uint8_t> bytes) { return {bytes.begin(), bytes.end()}; }
// Routes Bytes through its span, so units and parameter sets compare the same way.
ByteVector toVector(const Bytes& bytes) { return toVector(bytes.span()); }

TEST(AnnexB, SplitsOnThreeAndFourByteStartCodes) {
  // A 0 comes right before the four-byte code 0, 0, 0, 1, and the stream ends in a lone 0. The
  // expected units show that neither zero stays in the unit before it.
  const ByteVector stream = {0, 0, 0, 1, 0x67, 1, 2, 0, 0, 1, 0x68, 3, 0, 0, 0, 0, 1, 0x65, 4, 5, 0};
  const auto units = splitAnnexB(stream);
  ASSERT_EQ(units.size(), 3u);
  EXPECT_EQ(toVector(units[0]), (ByteVector{0x67, 1, 2}));
  EXPECT_EQ(toVector(units[1]), (ByteVector{0x68, 3}));
  EXPECT_EQ(toVector(units[2]), (ByteVector{0x65, 4, 5}));
}

TEST(AnnexB, IgnoresBytesBeforeTheFirstStartCodeAndEmptyUnits) {
  // The leading 9, 9 come before any start code and are dropped. The back-to-back codes 0, 0, 1,
  // 0, 0, 1 enclose an empty unit, which yields no entry.
  const ByteVector stream = {9, 9, 0, 0, 1, 0, 0, 1, 0x41, 7};
  const auto units = splitAnnexB(stream);
  ASSERT_EQ(units.size(), 1u);
  EXPECT_EQ(toVector(units[0]), (ByteVector{0x41, 7}));
  EXPECT_TRUE(splitAnnexB(ByteVector{}).empty());
  // A stream holding only a start code has nothing after it, so it gives no units, just like empty
  // input.
  EXPECT_TRUE(splitAnnexB(ByteVector{0, 0, 1}).empty());
}

TEST(AnnexB, LengthPrefixedPayloadSplitsUntilALengthReachesPastTheEnd) {
  struct Case {
    const char* name;
    ByteVector payload;
    std::vector<ByteVector> units;
  };
  // In the second case the length 9 runs past the end, so splitting stops but keeps the unit
  // already found. Three bytes cannot hold a length field, so that case gives nothing.
  const std::vector<Case> cases = {
      {"two units", {0, 0, 0, 2, 0x65, 1, 0, 0, 0, 1, 0x41}, {{0x65, 1}, {0x41}}},
      {"second length past the end", {0, 0, 0, 1, 0x65, 0, 0, 0, 9, 0x41}, {{0x65}}},
      {"a length field cut short", {0, 0, 0}, {}},
      {"empty", {}, {}},
  };
  for (const auto& testCase : cases) {
    std::vector<ByteVector> units;
    for (const auto unit : splitLengthPrefixed(testCase.payload)) units.push_back(toVector(unit));
    EXPECT_EQ(units, testCase.units) << testCase.name;
  }
}

TEST(AnnexB, H264ParameterSetsComeOutAndTheRestIsLengthPrefixed) {
  // The delimiter and SEI must not reach the payload, and SPS and PPS must come out separately.
  // Only the two slices stay, each behind its own length.
  const ByteVector stream = {0, 0, 0, 1, 0x09, 0xF0,              // access unit delimiter
                             0, 0, 0, 1, 0x67, 0x42, 0xC0, 0x1F,  // SPS
                             0, 0, 0, 1, 0x68, 0xCE, 0x3C,        // PPS
                             0, 0, 1, 0x06, 0x05, 0x01,           // SEI
                             0, 0, 1, 0x65, 0x88, 0x84,           // IDR slice
                             0, 0, 1, 0x65, 0x11};                // second slice of the picture
  const LengthPrefixedPicture picture = convertAnnexB(stream, NalFamily::h264);
  ASSERT_TRUE(picture.parameterSets.sps);
  ASSERT_TRUE(picture.parameterSets.pps);
  EXPECT_FALSE(picture.parameterSets.vps);
  EXPECT_EQ(toVector(*picture.parameterSets.sps), (ByteVector{0x67, 0x42, 0xC0, 0x1F}));
  EXPECT_EQ(toVector(*picture.parameterSets.pps), (ByteVector{0x68, 0xCE, 0x3C}));
  // The 3-byte IDR slice gets the prefix 0, 0, 0, 3 and the 2-byte second slice gets 0, 0, 0, 2.
  EXPECT_EQ(toVector(picture.payload), (ByteVector{0, 0, 0, 3, 0x65, 0x88, 0x84, 0, 0, 0, 2, 0x65, 0x11}));
  // 0x65 & 0x1F is 5, the H.264 IDR type, so the picture is a random access point.
  EXPECT_TRUE(picture.containsRandomAccessPoint);
}

TEST(AnnexB, H264NonIdrSliceIsNoRandomAccessPoint) {
  // 0x41 & 0x1F is 1, a non-IDR slice, so there is no random access point and no SPS.
  const LengthPrefixedPicture picture = convertAnnexB(ByteVector{0, 0, 1, 0x41, 0x9A}, NalFamily::h264);
  EXPECT_FALSE(picture.containsRandomAccessPoint);
  EXPECT_FALSE(picture.parameterSets.sps);
  EXPECT_EQ(toVector(picture.payload), (ByteVector{0, 0, 0, 2, 0x41, 0x9A}));
}

// HEVC keeps the unit type in bits 1 to 6 of the first byte. For example, 0x26 >> 1 gives 19.
TEST(AnnexB, HevcParameterSetsAndRandomAccessPoints) {
  const ByteVector stream = {0, 0, 0, 1, 0x40, 0x01, 0x0C,  // VPS (type 32)
                             0, 0, 0, 1, 0x42, 0x01, 0x01,  // SPS (33)
                             0, 0, 0, 1, 0x44, 0x01, 0xC1,  // PPS (34)
                             0, 0, 0, 1, 0x46, 0x01, 0x50,  // AUD (35)
                             0, 0, 0, 1, 0x4E, 0x01, 0x05,  // prefix SEI (39)
                             0, 0, 0, 1, 0x26, 0x01, 0xAF}; // IDR_W_RADL (19)
  const LengthPrefixedPicture picture = convertAnnexB(stream, NalFamily::hevc);
  ASSERT_TRUE(picture.parameterSets.vps);
  ASSERT_TRUE(picture.parameterSets.sps);
  ASSERT_TRUE(picture.parameterSets.pps);
  EXPECT_EQ(toVector(*picture.parameterSets.vps), (ByteVector{0x40, 0x01, 0x0C}));
  EXPECT_EQ(toVector(*picture.parameterSets.sps), (ByteVector{0x42, 0x01, 0x01}));
  EXPECT_EQ(toVector(*picture.parameterSets.pps), (ByteVector{0x44, 0x01, 0xC1}));
  // Of the six units only the IDR slice stays in the payload. VPS, SPS and PPS are pulled out, and
  // the AUD and SEI are dropped.
  EXPECT_EQ(toVector(picture.payload), (ByteVector{0, 0, 0, 3, 0x26, 0x01, 0xAF}));
  EXPECT_TRUE(picture.containsRandomAccessPoint);

  // 0x02 >> 1 is type 1, a trailing picture, so this is no random access point.
  const LengthPrefixedPicture trailing = convertAnnexB(ByteVector{0, 0, 1, 0x02, 0x01, 0xD0}, NalFamily::hevc);
  EXPECT_FALSE(trailing.containsRandomAccessPoint);
}

}  // namespace
}  // namespace halvane::sender
