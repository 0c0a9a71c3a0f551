/*
 * Turns each transport error into one line of text: listener cases by enum name, version
 * mismatches with both numbers, system errors with message, category and code, and encode or
 * decode errors by their stored description.
 */
#include "transport/transport_error.h"

#include <type_traits>

namespace halvane {

std::string_view toString(ListenerServiceError error) {
  switch (error) {
    case ListenerServiceError::invalidEndpoint: return "invalidEndpoint";
    case ListenerServiceError::noActiveConnection: return "noActiveConnection";
    case ListenerServiceError::messageTooLarge: return "messageTooLarge";
  }
  // Reached only for a value outside the three named enumerators.
  return "unknown";
}

std::string describe(const TransportError& error) {
  return std::visit(
      [](const auto& value) -> std::string {
        using Value = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<Value, ListenerServiceError>) {
          return "ListenerServiceError." + std::string(toString(value));
        } else if constexpr (std::is_same_v<Value, ProtocolError>) {
          // For received 1 and expected 2 this yields "ProtocolError.unsupportedVersion(received:
          // 1, expected: 2)".
          return "ProtocolError.unsupportedVersion(received: " + std::to_string(value.received) +
                 ", expected: " + std::to_string(value.expected) + ")";
        } else if constexpr (std::is_same_v<Value, std::error_code>) {
          return value.message() + " (" + value.category().name() + " " + std::to_string(value.value()) + ")";
        } else {
          return value.description;
        }
      },
      error);
}

}  // namespace halvane
