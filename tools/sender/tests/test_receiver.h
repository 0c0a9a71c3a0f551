#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "protocol/control_messages.h"
#include "support/bytes.h"

namespace halvane::sender::testing {

// The receiving end of a sender on loopback: a TCP listener and a UDP socket on the same
// ephemeral port, read with generous timeouts.
class TestReceiver {
 public:
  static constexpr std::chrono::seconds kTimeout{30};

  TestReceiver();
  ~TestReceiver();
  TestReceiver(const TestReceiver&) = delete;
  TestReceiver& operator=(const TestReceiver&) = delete;

  std::uint16_t port() const { return port_; }

  bool accept();
  void closeConnection();
  // The next length-prefixed message on the connection; nothing on timeout or end of stream.
  std::optional<Bytes> readMessage();
  bool sendEnvelope(MessageType type, const std::string& payloadJson);
  std::optional<Bytes> readDatagram();

 private:
  int listener_ = -1;
  int connection_ = -1;
  int datagrams_ = -1;
  std::uint16_t port_ = 0;
};

// The next message that is an envelope of the given type, skipping everything else.
std::optional<NetworkEnvelope> readEnvelope(TestReceiver& receiver, MessageType type);

}  // namespace halvane::sender::testing
