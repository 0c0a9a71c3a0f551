#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "support/bytes.h"

namespace halvane {

// Standard RFC 4648 Base64 with "=" padding and no line breaks.
std::string encodeBase64(std::span<const std::uint8_t> data);

// Strict: nothing for a length that is not a multiple of 4, a character outside the alphabet,
// misplaced padding, or non-zero bits in the unused part of the last character.
std::optional<Bytes> decodeBase64(std::string_view text);

}  // namespace halvane
