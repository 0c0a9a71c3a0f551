#include "protocol/base64.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace halvane {
namespace {

struct Base64Vector {
  std::string bytes;
  std::string text;
};

// RFC 4648 section 10.
const std::vector<Base64Vector> kVectors = {
    {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
    {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
};

TEST(Base64, EncodesAndDecodesTheStandardVectors) {
  for (const auto& vector : kVectors) {
    SCOPED_TRACE(vector.bytes);
    const Bytes bytes = Bytes::copyOf(vector.bytes);
    EXPECT_EQ(encodeBase64(bytes.span()), vector.text);
    const auto decoded = decodeBase64(vector.text);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->text(), vector.bytes);
  }
}

TEST(Base64, EveryByteValueSurvivesARoundTrip) {
  std::vector<std::uint8_t> all(256);
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<std::uint8_t>(i);
  for (std::size_t length : {254u, 255u, 256u}) {
    const std::span<const std::uint8_t> input(all.data(), length);
    const auto decoded = decodeBase64(encodeBase64(input));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, Bytes::copyOf(input));
  }
}

TEST(Base64, RefusesEverythingButTheStrictForm) {
  const std::vector<std::string> invalid = {
      "Zg",           // padding left out
      "Zg=",          // length not a multiple of four
      "Zm9vYmE\n",    // line break
      "Zm9v YmF",     // space
      "Zh==",         // bits set below the last whole byte
      "Zm9=",         // the same with one padding character
      "=Zg=",         // padding at the front
      "Zg==Zg==",     // padding in the middle
      "Z===",         // three padding characters
      "====",         // padding alone
      "Zm-_",         // the URL-safe alphabet
      "Zm\x80v",      // a byte outside ASCII
      std::string("Zm\0v", 4),
  };
  for (const auto& text : invalid) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(decodeBase64(text));
  }
}

}  // namespace
}  // namespace halvane
