#pragma once

#include <string>
#include <system_error>
#include <variant>

#include "protocol/control_messages.h"

namespace halvane {

// ListenerServiceError: shared by the stream and the datagram listener.
enum class ListenerServiceError {
  invalidEndpoint,     // the requested port cannot be a listening endpoint (outside 0...65535)
  noActiveConnection,  // a reply was to be sent while no sender is connected
  messageTooLarge,     // an incoming length prefix or an outgoing message exceeds 134,217,728 bytes
};

// An outgoing record that cannot be written as JSON (a non-finite number).
struct EnvelopeEncodeError {
  std::string description;
  bool operator==(const EnvelopeEncodeError&) const = default;
};

// Everything the listeners report through onError: their own cases, the protocol's version and
// decoding errors, and the operating system's errors (std::error_code in the system category or
// Asio's categories).
using TransportError =
    std::variant<ListenerServiceError, ProtocolError, EnvelopeDecodeError, EnvelopeEncodeError, std::error_code>;

std::string_view toString(ListenerServiceError error);

// The generic one-line description used wherever an error is shown to the user or logged.
std::string describe(const TransportError& error);

}  // namespace halvane
