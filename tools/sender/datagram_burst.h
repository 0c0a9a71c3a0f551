#pragma once

#include <asio/ip/udp.hpp>

#include <cstddef>
#include <vector>

#include "support/bytes.h"

namespace halvane::sender {

// Sends a frame's datagrams in as few calls as the kernel allows (sendmmsg), so that they leave
// together, as from a sender that is not sharing its processor with the receiver, instead of one
// system call apart. Returns how many were sent, in order from the first.
std::size_t sendDatagramBurst(asio::ip::udp::socket& socket, const asio::ip::udp::endpoint& destination,
                              const std::vector<const Bytes*>& datagrams);

}  // namespace halvane::sender
