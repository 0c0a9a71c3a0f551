/*
 * Turns a TransportError variant into a short string so tests can compare event logs as lists of
 * strings. A ProtocolError carries its received and expected versions: received 3 and expected 2
 * give "error:unsupportedVersion:3:2".
 */
#pragma once

#include <string>
#include <type_traits>
#include <variant>

#include "transport/transport_error.h"

namespace halvane::test {

// A short label for each kind of error, for comparing event lists.
inline std::string label(const TransportError& error) {
  return std::visit(
      [](const auto& value) -> std::string {
        using Value = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<Value, ListenerServiceError>) {
          return "error:" + std::string(toString(value));
        } else if constexpr (std::is_same_v<Value, ProtocolError>) {
          return "error:unsupportedVersion:" + std::to_string(value.received) + ":" + std::to_string(value.expected);
        } else if constexpr (std::is_same_v<Value, EnvelopeDecodeError>) {
          return "error:decode";
        } else if constexpr (std::is_same_v<Value, EnvelopeEncodeError>) {
          return "error:encode";
        } else {
          // Every alternative not named above gets this same label.
          return "error:system";
        }
      },
      error);
}

}  // namespace halvane::test
