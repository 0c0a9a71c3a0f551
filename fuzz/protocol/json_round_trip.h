#pragma once

#include <cstdlib>
#include <string_view>

#include "protocol/control_messages.h"
#include "protocol/media_records.h"

namespace halvane::fuzz {

// A record that decodes must encode again and decode to the same value.
template <typename Record>
void decodeAndRoundTrip(std::string_view json) {
  const auto record = decodeJson<Record>(json);
  if (!record) return;
  const auto text = encodeJson(*record);
  if (!text) std::abort();
  const auto again = decodeJson<Record>(*text);
  if (!again || !(*again == *record)) std::abort();
}

}  // namespace halvane::fuzz
