/*
 * Converts bytes to and from padded base64 text in the standard 64-symbol alphabet. Encoding packs
 * each three bytes into 24 bits and emits four 6-bit symbols, padding a one- or two-byte tail with
 * '='. Decoding looks symbols up in a 256-entry table built at compile time and rejects wrong
 * lengths, unknown symbols and non-zero leftover bits.
 */
#include "protocol/base64.h"

#include <array>

namespace halvane {
namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::uint8_t kInvalid = 0xFF;

constexpr std::array<std::uint8_t, 256> makeDecodeTable() {
  std::array<std::uint8_t, 256> table{};
  for (auto& entry : table) entry = kInvalid;
  // Every byte not in the alphabet, '=' included, stays `kInvalid`, so padding anywhere but the
  // end fails decoding.
  for (std::size_t i = 0; i < kAlphabet.size(); ++i) table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::uint8_t>(i);
  return table;
}

constexpr std::array<std::uint8_t, 256> kDecodeTable = makeDecodeTable();

}  // namespace

std::string encodeBase64(std::span<const std::uint8_t> data) {
  std::string text;
  // Four output characters for every started group of three bytes, e.g. 4 bytes reserve 8.
  text.reserve((data.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= data.size(); i += 3) {
    const std::uint32_t group = (std::uint32_t{data[i]} << 16) | (std::uint32_t{data[i + 1]} << 8) | data[i + 2];
    text += kAlphabet[(group >> 18) & 0x3F];
    text += kAlphabet[(group >> 12) & 0x3F];
    text += kAlphabet[(group >> 6) & 0x3F];
    text += kAlphabet[group & 0x3F];
  }
  const std::size_t rest = data.size() - i;
  if (rest > 0) {
    // For one byte 0x4D the group is 0x4D0000, giving indices 19 and 16 and the text "TQ==".
    std::uint32_t group = std::uint32_t{data[i]} << 16;
    if (rest == 2) group |= std::uint32_t{data[i + 1]} << 8;
    text += kAlphabet[(group >> 18) & 0x3F];
    text += kAlphabet[(group >> 12) & 0x3F];
    text += rest == 2 ? kAlphabet[(group >> 6) & 0x3F] : '=';
    text += '=';
  }
  return text;
}

std::optional<Bytes> decodeBase64(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t padding = 0;
  // A length multiple of 4 guarantees at least two characters here, so the index is in range.
  if (!text.empty() && text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
  // Empty text gives size 0 and decodes to empty bytes.
  const std::size_t size = text.size() / 4 * 3 - padding;
  auto block = ByteBlock::create(size);
  std::uint8_t* out = block->data();
  const std::size_t symbols = text.size() - padding;
  std::uint32_t group = 0;
  std::size_t written = 0;
  for (std::size_t i = 0; i < symbols; ++i) {
    const std::uint8_t value = kDecodeTable[static_cast<unsigned char>(text[i])];
    if (value == kInvalid) return std::nullopt;
    group = (group << 6) | value;
    if (i % 4 == 3) {
      out[written++] = static_cast<std::uint8_t>(group >> 16);
      out[written++] = static_cast<std::uint8_t>(group >> 8);
      out[written++] = static_cast<std::uint8_t>(group);
      group = 0;
    }
  }
  // A canonical encoding leaves the bits below the last whole byte at zero; anything else would let
  // two different texts stand for the same bytes.
  if (padding == 2) {
    // Tracing "TQ==": group = 19 << 6 | 16 = 0x4D0, low four bits zero, byte 0x4D0 >> 4 = 0x4D.
    if ((group & 0x0F) != 0) return std::nullopt;
    out[written++] = static_cast<std::uint8_t>(group >> 4);
  } else if (padding == 1) {
    // With one '=' three symbols hold 18 bits: two bytes plus two bits that must be zero.
    if ((group & 0x03) != 0) return std::nullopt;
    out[written++] = static_cast<std::uint8_t>(group >> 10);
    out[written++] = static_cast<std::uint8_t>(group >> 2);
  }
  return Bytes(std::move(block), 0, written);
}

}  // namespace halvane
