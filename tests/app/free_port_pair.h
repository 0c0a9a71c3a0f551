#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <stdexcept>

namespace halvane::test {

// A port that is free for TCP and for UDP at the same time, as the receiver needs one number for
// both.
inline std::uint16_t freePortPair() {
  for (int attempt = 0; attempt < 50; ++attempt) {
    const int stream = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    bind(stream, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(stream, reinterpret_cast<sockaddr*>(&address), &length);
    const int datagram = socket(AF_INET, SOCK_DGRAM, 0);
    const bool both = bind(datagram, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    close(datagram);
    close(stream);
    if (both) return ntohs(address.sin_port);
  }
  throw std::runtime_error("no free port pair");
}

}  // namespace halvane::test
