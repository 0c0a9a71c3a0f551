#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace halvane::test {

// A plain blocking IPv4 socket on the loopback, as a sender would use it. Reads give up after 30 s
// so that a missing reply fails the test instead of hanging it.
class SocketClient {
 public:
  static SocketClient stream(std::uint16_t port) {
    SocketClient client(SOCK_STREAM);
    const sockaddr_in address = loopback(port);
    if (connect(client.descriptor_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      throw std::runtime_error("connect failed");
    }
    return client;
  }

  static SocketClient datagram(std::uint16_t port) {
    SocketClient client(SOCK_DGRAM);
    client.target_ = loopback(port);
    return client;
  }

  SocketClient(SocketClient&& other) noexcept : descriptor_(other.descriptor_), target_(other.target_) {
    other.descriptor_ = -1;
  }
  SocketClient& operator=(SocketClient&&) = delete;
  ~SocketClient() {
    if (descriptor_ >= 0) close(descriptor_);
  }

  void write(std::string_view bytes) {
    std::size_t offset = 0;
    while (offset < bytes.size()) {
      const ssize_t sent = ::send(descriptor_, bytes.data() + offset, bytes.size() - offset, MSG_NOSIGNAL);
      if (sent <= 0) throw std::runtime_error("send failed");
      offset += static_cast<std::size_t>(sent);
    }
  }

  void sendDatagram(std::string_view bytes) {
    ::sendto(descriptor_, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&target_), sizeof target_);
  }

  void halfClose() { shutdown(descriptor_, SHUT_WR); }

  // Closes with a reset instead of an orderly end.
  void reset() {
    const linger option{1, 0};
    setsockopt(descriptor_, SOL_SOCKET, SO_LINGER, &option, sizeof option);
    close(descriptor_);
    descriptor_ = -1;
  }

  // Exactly `count` bytes, or nothing at the end of the stream, on an error or after the timeout.
  std::optional<std::string> read(std::size_t count) {
    std::string bytes(count, '\0');
    std::size_t offset = 0;
    while (offset < count) {
      const ssize_t received = ::recv(descriptor_, bytes.data() + offset, count - offset, 0);
      if (received <= 0) return std::nullopt;
      offset += static_cast<std::size_t>(received);
    }
    return bytes;
  }

  // One length-prefixed message.
  std::optional<std::string> readMessage() {
    auto prefix = read(4);
    if (!prefix) return std::nullopt;
    const auto* raw = reinterpret_cast<const unsigned char*>(prefix->data());
    const std::uint32_t length = (std::uint32_t{raw[0]} << 24) | (std::uint32_t{raw[1]} << 16) |
                                 (std::uint32_t{raw[2]} << 8) | std::uint32_t{raw[3]};
    return read(length);
  }

  // True once the other side has closed (end of stream or reset).
  bool waitForPeerClose() {
    char byte = 0;
    return ::recv(descriptor_, &byte, 1, 0) <= 0;
  }

  int descriptor() const { return descriptor_; }

 private:
  explicit SocketClient(int type) : descriptor_(socket(AF_INET, type, 0)) {
    if (descriptor_ < 0) throw std::runtime_error("socket failed");
    const timeval timeout{30, 0};
    setsockopt(descriptor_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  }

  static sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
  }

  int descriptor_;
  sockaddr_in target_{};
};

// A socket that holds a port (bound and, for streams, listening) without SO_REUSEADDR.
class PortBlocker {
 public:
  explicit PortBlocker(int type) : descriptor_(socket(AF_INET, type, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    bind(descriptor_, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    if (type == SOCK_STREAM) listen(descriptor_, 1);
    socklen_t length = sizeof address;
    getsockname(descriptor_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  ~PortBlocker() { close(descriptor_); }
  PortBlocker(const PortBlocker&) = delete;
  PortBlocker& operator=(const PortBlocker&) = delete;

  std::uint16_t port() const { return port_; }

 private:
  int descriptor_;
  std::uint16_t port_ = 0;
};

inline std::string framed(std::string_view message) {
  const auto length = static_cast<std::uint32_t>(message.size());
  std::string bytes = {static_cast<char>(length >> 24), static_cast<char>(length >> 16),
                       static_cast<char>(length >> 8), static_cast<char>(length)};
  bytes.append(message);
  return bytes;
}

}  // namespace halvane::test
