#pragma once

#include <cstdint>
#include <optional>

#include "protocol/control_messages.h"
#include "support/bytes.h"

namespace halvane::sender {

// An arrow pointer that circles the picture, sampled on demand.
class CursorSource {
 public:
  static constexpr int kImageSize = 24;

  CursorSource();

  // The pointer at `timestampNanoseconds` since `startNanoseconds`; with the appearance when asked.
  CursorStatePayload sample(std::uint64_t startNanoseconds, std::uint64_t timestampNanoseconds,
                            bool withAppearance) const;

  // Nothing when the PNG could not be encoded.
  const std::optional<CursorAppearancePayload>& appearance() const { return appearance_; }

 private:
  std::optional<CursorAppearancePayload> appearance_;
};

// A PNG file of an RGBA image, rows packed; nothing when libavcodec cannot encode it.
std::optional<Bytes> encodePng(const std::uint8_t* rgba, int width, int height);

}  // namespace halvane::sender
